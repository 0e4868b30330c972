/*
 * Takes an exclusive advisory lock on a file for as long as an object lives, waiting until any
 * other holder lets go.
 */
#include "svc/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zelko {

FileLock::FileLock(std::filesystem::path lock_path) {
  std::error_code ec;
  std::filesystem::create_directories(lock_path.parent_path(), ec);
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open lock " + lock_path.string());
  while (::flock(fd_, LOCK_EX) != 0) {
    // A signal can interrupt the wait; then the lock is simply tried again.
    if (errno != EINTR) {
      // close may overwrite errno, so it is saved first.
      int err = errno;
      ::close(fd_);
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
