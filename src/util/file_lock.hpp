#pragma once
// An exclusive advisory lock on a lock file, shared by every process of the user.
// Within one process it also serialises threads (flock locks belong to the open file).

#include <filesystem>
#include <mutex>

namespace zelko {

class FileLock {
 public:
  explicit FileLock(std::filesystem::path lock_path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace zelko
