#include "auth/private_file.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "util/atomic_file.hpp"
#include "util/paths.hpp"

namespace zelko::secrets {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
  throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

}  // namespace

std::optional<std::string> read_file_if_exists(const fs::path& path) {
#ifndef _WIN32
  // Opened without blocking, so a pipe in the file's place is found out, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) fail("Unable to open", path, errno);
    if (auto link = dangling_link(path)) throw NotAFileError(*link);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fail("Unable to read", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw NotAFileError(path.string() + " is not a file (a directory, device or pipe stands in its place)");
  }
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail("Unable to read", path, err);
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
#else
  (void)path;
  throw std::runtime_error("Private files are not supported on this platform.");
#endif
}

void replace_private_file(const fs::path& path, std::string_view bytes) {
#ifndef _WIN32
  write_file_atomically(path, bytes, S_IRUSR | S_IWUSR, true);
#else
  (void)path;
  (void)bytes;
  throw std::runtime_error("Private files are not supported on this platform.");
#endif
}

bool create_private_file(const fs::path& path, std::string_view bytes) {
#ifndef _WIN32
  return create_file_exclusively(path, bytes, S_IRUSR | S_IWUSR);
#else
  (void)path;
  (void)bytes;
  throw std::runtime_error("Private files are not supported on this platform.");
#endif
}

}  // namespace zelko::secrets
