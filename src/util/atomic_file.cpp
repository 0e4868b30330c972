#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace zelko {

namespace fs = std::filesystem;

int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and retrying could loop forever, so it is reported as EIO.
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

namespace {

[[noreturn]] void fail(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

fs::path write_temp_beside(const fs::path& target, std::string_view bytes, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp;
  int fd = -1;
  // A name already taken is another run's: a run killed mid-write leaves its file behind, and in
  // a container the next run has the same process id and reaches the same count. The next name
  // is taken instead; the file left behind is never written over.
  for (int tries = 0; fd < 0; ++tries) {
    tmp = target;
    tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && (errno != EEXIST || tries == 10000)) fail(errno, "cannot write " + tmp.string());
  }
  ::fchmod(fd, mode);  // not narrowed by the umask
  if (const int err = zelko::write_fully(fd, bytes); err != 0) {
    ::close(fd);
    ::unlink(tmp.c_str());
    fail(err, "cannot write " + tmp.string());
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    fail(err, "cannot write " + tmp.string());
  }
  ::close(fd);
  return tmp;
}

// A rename or link is durable only once the directory entry itself reaches the disk.
void sync_dir_of(const fs::path& target) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the new name is already in place, so a failure here is not reported to the
  // caller.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void write_file_atomically(const fs::path& target, std::string_view bytes, mode_t mode, bool force_mode) {
  struct stat st {};
  // The mask drops the file type bits: 0100644 becomes 0644. When stat fails, as for a new file,
  // the caller's mode stands.
  if (!force_mode && ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const fs::path tmp = write_temp_beside(target, bytes, mode);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail(err, "cannot replace " + target.string());
  }
  sync_dir_of(target);
}

bool create_file_exclusively(const fs::path& target, std::string_view bytes, mode_t mode) {
  const fs::path tmp = write_temp_beside(target, bytes, mode);
  // link() never replaces an existing file, unlike rename().
  const bool created = ::link(tmp.c_str(), target.c_str()) == 0;
  const int err = errno;
  ::unlink(tmp.c_str());
  // EEXIST means another file was there first, which is the false result and not an error.
  if (!created && err != EEXIST) fail(err, "cannot create " + target.string());
  if (created) sync_dir_of(target);
  return created;
}

fs::path move_aside(const fs::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) fail(errno, "cannot move " + file.string() + " aside");
  // lstat does not follow links, so a symbolic link is refused here just as a directory is.
  if (!S_ISREG(st.st_mode)) fail(EINVAL, "cannot move " + file.string() + " aside, as it is not a file");
  const std::string base = file.string() + ".damaged-" + stamp;
  for (int n = 1; n <= 1000; ++n) {
    // The first try has no number; the second ends in "-2".
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    // link() refuses an existing name, so an earlier copy is never replaced.
    if (::link(file.c_str(), aside.c_str()) == 0) {
      // Both names now refer to the same file. If the old one cannot be removed, the new one is
      // taken back.
      if (::unlink(file.c_str()) != 0) {
        const int err = errno;
        ::unlink(aside.c_str());
        fail(err, "cannot move " + file.string() + " aside");
      }
    } else if (errno == EEXIST) {
      continue;
    } else {
      // A file system without hard links: rename, having looked that the name is free.
      struct stat taken {};
      if (::lstat(aside.c_str(), &taken) == 0) continue;
      if (::rename(file.c_str(), aside.c_str()) != 0) fail(errno, "cannot move " + file.string() + " aside");
    }
    ::chmod(aside.c_str(), 0600);
    // The old and new names share a directory, so one sync covers both.
    sync_dir_of(file);
    return aside;
  }
  fail(EEXIST, "cannot move " + file.string() + " aside");
}

}  // namespace zelko
