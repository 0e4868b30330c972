/*
 * Holds an exclusive flock on a lock file, created when absent, from construction to destruction.
 * Given a waiting notice, the constructor first takes a mutex kept for that path, then tries the
 * file lock without blocking, and logs the notice only if that try finds it held.
 */
#include "util/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <system_error>

#include "util/local_state_error.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace zelko {

namespace {

// One mutex per lock file, so that only another process can make a noticed lock wait loudly.
std::mutex& in_process_mutex(const std::filesystem::path& lock_path) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
  // Guards the map only. Entries are never removed, so the returned reference outlives this guard.
  // The key is the path's text: two spellings of one file get two mutexes.
  std::lock_guard g(guard);
  auto& m = mutexes[lock_path.string()];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace

FileLock::FileLock(std::filesystem::path lock_path) { lock(lock_path, std::string()); }

FileLock::FileLock(std::filesystem::path lock_path, const std::string& waiting_notice)
    : in_process_(in_process_mutex(lock_path)) {
  lock(lock_path, waiting_notice);
}

void FileLock::lock(const std::filesystem::path& lock_path, const std::string& waiting_notice) {
  std::error_code ec;
  // A failure is not examined here; without the directory, the open below fails and reports it.
  create_private_directories(lock_path.parent_path(), ec);
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    // Without its lock no cache file may be touched; the user has to clear the way.
    const int err = errno;
    throw LocalStateError("Unable to open the lock file " + lock_path.string() + ": " +
                          std::generic_category().message(err) + ". Remove whatever stands in its place (" +
                          "zelko makes the lock file anew) or make it writable for you, then run zelko again.");
  }
  if (!waiting_notice.empty()) {
    int rc = 0;
    while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return;
    // Any other error falls through to the blocking call, which throws if it persists.
    if (errno == EWOULDBLOCK) log::warn("{}", waiting_notice);
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      // Saved first because close may change errno. The destructor does not run when a constructor
      // throws, so the descriptor is closed here.
      int err = errno;
      ::close(fd_);
      fd_ = -1;
      throw std::system_error(err, std::generic_category(), "cannot lock " + lock_path.string());
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

}  // namespace zelko
