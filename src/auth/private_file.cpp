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

namespace zelko::secrets {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
  throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

#ifndef _WIN32

// Owns a descriptor and the temporary name until the file is committed.
class TempFile {
 public:
  explicit TempFile(const fs::path& target) {
    std::string templ = target.string() + ".tmp.XXXXXX";
    // mkstemp creates the file with O_EXCL and mode 0600.
    fd_ = ::mkstemp(templ.data());
    if (fd_ < 0) fail("Unable to create a temporary file next to", target, errno);
    path_ = templ;
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void write_all(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("Unable to write", path_, errno);
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd_, S_IRUSR | S_IWUSR) != 0) fail("Unable to restrict", path_, errno);
    if (::fsync(fd_) != 0) fail("Unable to flush", path_, errno);
    if (::close(fd_) != 0) {
      fd_ = -1;
      fail("Unable to close", path_, errno);
    }
    fd_ = -1;
  }

  const fs::path& path() const { return path_; }
  // The file now lives under its final name (or was deliberately removed).
  void release() { path_.clear(); }

 private:
  int fd_ = -1;
  fs::path path_;
};

// A rename or link is durable only once the directory entry itself reaches the disk.
void sync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

fs::path dir_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

#endif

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
  TempFile tmp(path);
  tmp.write_all(bytes);
  if (::rename(tmp.path().c_str(), path.c_str()) != 0) fail("Unable to replace", path, errno);
  tmp.release();
  sync_dir(dir_of(path));
#else
  (void)path;
  (void)bytes;
  throw std::runtime_error("Private files are not supported on this platform.");
#endif
}

bool create_private_file(const fs::path& path, std::string_view bytes) {
#ifndef _WIN32
  TempFile tmp(path);
  tmp.write_all(bytes);
  // link() never replaces an existing name, unlike rename().
  if (::link(tmp.path().c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    fail("Unable to create", path, errno);
  }
  sync_dir(dir_of(path));
  return true;  // the temporary name is removed by TempFile
#else
  (void)path;
  (void)bytes;
  throw std::runtime_error("Private files are not supported on this platform.");
#endif
}

}  // namespace zelko::secrets
