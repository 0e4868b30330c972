#include "commands/ui/opener_pages.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace zelko {

namespace {

bool is_opener_page(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with("open-") && name.ends_with(".html");
}

// Whether the descriptor is still the file at `path` (not unlinked, not replaced by a rename).
bool still_at(int fd, const std::filesystem::path& path) {
  struct stat open_file {}, named {};
  if (::fstat(fd, &open_file) != 0 || open_file.st_nlink == 0) return false;
  if (::lstat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

void remove_stale_opener_pages(const std::filesystem::path& dir, const std::filesystem::path& keep) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path page = it->path();
    if (!is_opener_page(page) || page.filename() == keep.filename()) continue;
    const int fd = ::open(page.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // A running ui holds its page's lock; the lock of a killed one went with it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_at(fd, page)) ::unlink(page.c_str());
    ::close(fd);
  }
}

OpenerPageClaim::~OpenerPageClaim() { release(); }

void OpenerPageClaim::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool OpenerPageClaim::take(const std::filesystem::path& page) {
  release();
  // Close-on-exec: the browser the run starts must not keep the page claimed after the run.
  const int fd = ::open(page.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // Another run's clean-up may hold it for a moment, and removes it if so: wait, then look.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return false;
    }
  }
  if (!still_at(fd, page)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

}  // namespace zelko
