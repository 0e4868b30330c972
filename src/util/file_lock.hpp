#pragma once
// An exclusive advisory lock on a lock file, shared by every process of the user.
// Within one process it also serialises threads (flock locks belong to the open file).

#include <filesystem>
#include <mutex>
#include <string>

namespace zelko {

class FileLock {
 public:
  explicit FileLock(std::filesystem::path lock_path);
  // The same, for a lock that may be held for long, across questions to the person: when
  // another process holds it, `waiting_notice` is logged before waiting, so a run that waits
  // on a run forgotten at a prompt in another terminal says so. Threads of this process wait
  // for each other silently.
  FileLock(std::filesystem::path lock_path, const std::string& waiting_notice);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  void lock(const std::filesystem::path& lock_path, const std::string& waiting_notice);

  std::unique_lock<std::mutex> in_process_;
  int fd_ = -1;
};

}  // namespace zelko
