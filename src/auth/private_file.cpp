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

namespace zelko::secrets {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
  throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

}  // namespace

void ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) fail("Unable to create", dir.parent_path(), ec.value());
  }
#ifndef _WIN32
  if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) fail("Unable to create", dir, errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) fail("Unable to inspect", dir, errno);
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error(dir.string() + " is not a directory.");
  // A directory made earlier by other code, or under a permissive umask, is tightened here.
  if ((st.st_mode & 07777) != S_IRWXU && st.st_uid == ::geteuid() && ::chmod(dir.c_str(), S_IRWXU) != 0)
    fail("Unable to restrict", dir, errno);
#else
  fs::create_directory(dir, ec);
  if (ec) fail("Unable to create", dir, ec.value());
#endif
}

std::optional<std::string> read_file_if_exists(const fs::path& path) {
#ifndef _WIN32
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("Unable to open", path, errno);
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
