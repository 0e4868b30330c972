/*
 * Takes an exclusive flock in the constructor, waiting as long as another holder has it, and gives
 * it back in the destructor, so the lock lasts as long as the object.
 */
#include "util/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/local_state_error.hpp"
#include "util/paths.hpp"

namespace zelko {

FileLock::FileLock(std::filesystem::path lock_path) {
  std::error_code ec;
  create_private_directories(lock_path.parent_path(), ec);
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    // Without its lock no cache file may be touched; the user has to clear the way.
    const int err = errno;
    throw LocalStateError("Unable to open the lock file " + lock_path.string() + ": " +
                          std::generic_category().message(err) + ". Remove whatever stands in its place (" +
                          "zelko makes the lock file anew) or make it writable for you, then run zelko again.");
  }
  // A signal can interrupt the wait, so EINTR tries again.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      // The destructor does not run when the constructor throws, so the descriptor is closed by
      // hand, after errno is saved from being overwritten.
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
