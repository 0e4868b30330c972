#pragma once
// Terminal settings that must come back however the run ends. A prompt that changes the
// terminal (echo off, the line editor's raw mode) registers the settings it started from;
// leaving normally restores them through the guard, and an interrupt restores every
// registered terminal from the signal handler before the process ends.

#include <termios.h>

namespace zelko {

class TerminalRestore {
 public:
  // Remembers the current settings of `fd`. When `fd` is not a terminal the guard is inert.
  explicit TerminalRestore(int fd);
  // Restores the remembered settings and forgets them.
  ~TerminalRestore();
  TerminalRestore(const TerminalRestore&) = delete;
  TerminalRestore& operator=(const TerminalRestore&) = delete;

  // Whether settings were taken, i.e. whether `fd` is a terminal.
  bool active() const { return active_; }
  // The remembered settings; only meaningful when active().
  const termios& saved() const { return saved_; }

  // Restores every registered terminal. Async-signal-safe: only tcsetattr is called.
  static void restore_all() noexcept;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
  int slot_ = -1;
};

// Installs the interrupt handler: an interrupt restores registered terminals, ends the line on
// the terminal with a line break and ends the run with status 130, as shells expect.
void install_interrupt_exit();

}  // namespace zelko
