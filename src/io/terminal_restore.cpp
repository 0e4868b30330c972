#include "io/terminal_restore.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace zelko {

namespace {

// Prompts nest at most a couple deep (a hidden line never runs inside the editor), so a
// handful of slots is plenty; a guard that finds no free slot still restores on scope exit.
constexpr int SLOTS = 8;

struct Slot {
  volatile std::sig_atomic_t in_use = 0;
  int fd = -1;
  termios settings{};
};

Slot slots[SLOTS];

// The status shells give a program ended by an interrupt (128 + SIGINT).
constexpr int INTERRUPTED_STATUS = 128 + SIGINT;

void on_interrupt(int) {
  // Nothing here may allocate or lock: put the terminals back, end the line the prompt was on
  // so the shell's prompt starts on its own, and leave at once.
  TerminalRestore::restore_all();
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) continue;
    const ssize_t written = ::write(fd, "\n", 1);
    (void)written;
    break;
  }
  std::_Exit(INTERRUPTED_STATUS);
}

}  // namespace

TerminalRestore::TerminalRestore(int fd) : fd_(fd) {
  if (::tcgetattr(fd, &saved_) != 0) return;
  active_ = true;
  for (int i = 0; i < SLOTS; ++i) {
    if (slots[i].in_use) continue;
    slots[i].fd = fd;
    slots[i].settings = saved_;
    // The handler must never see a slot marked in use before its settings are complete.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slots[i].in_use = 1;
    slot_ = i;
    break;
  }
}

TerminalRestore::~TerminalRestore() {
  if (!active_) return;
  if (slot_ >= 0) {
    slots[slot_].in_use = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ::tcsetattr(fd_, TCSADRAIN, &saved_);
}

void TerminalRestore::restore_all() noexcept {
  for (int i = SLOTS - 1; i >= 0; --i) {
    if (slots[i].in_use) ::tcsetattr(slots[i].fd, TCSANOW, &slots[i].settings);
  }
}

void install_interrupt_exit() { std::signal(SIGINT, on_interrupt); }

}  // namespace zelko
