#include "io/data_output.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <system_error>
#include <unistd.h>

#include "util/atomic_file.hpp"

namespace zelko {

namespace {

// The original standard output while it is reserved; -1 otherwise. Close-on-exec, so no
// program started later inherits a second copy.
int reserved_fd = -1;

void flush_streams() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

void reserve_stdout_for_data(bool prefer_terminal) {
  if (reserved_fd >= 0) return;
  flush_streams();
  const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return;  // no standard output at all: nothing to keep clean
  int person = -1;
  if (prefer_terminal) person = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  const int target = person >= 0 ? person : STDERR_FILENO;
  if (::dup2(target, STDOUT_FILENO) < 0) {
    ::close(saved);
    if (person >= 0) ::close(person);
    return;
  }
  if (person >= 0) ::close(person);
  reserved_fd = saved;
}

void write_data(std::string_view bytes) {
  flush_streams();
  const int fd = reserved_fd >= 0 ? reserved_fd : STDOUT_FILENO;
  if (const int err = write_fully(fd, bytes); err != 0)
    throw std::system_error(err, std::generic_category(), "writing to standard output");
}

bool data_reaches_terminal() { return ::isatty(reserved_fd >= 0 ? reserved_fd : STDOUT_FILENO) == 1; }

void release_stdout() {
  if (reserved_fd < 0) return;
  flush_streams();
  ::dup2(reserved_fd, STDOUT_FILENO);
  ::close(reserved_fd);
  reserved_fd = -1;
}

}  // namespace zelko
