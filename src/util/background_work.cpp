/*
 * Detaches unfinished threads, notes that in a process-wide flag that is never cleared, and offers
 * an exit that skips static destructors.
 */
#include "util/background_work.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace zelko {

namespace {
std::atomic<bool> let_go_any{false};
}  // namespace

void let_go(std::thread worker) {
  // An empty or already joined thread leaves the flag as it was; detaching one would throw.
  if (!worker.joinable()) return;
  worker.detach();
  let_go_any = true;
}

bool any_let_go() { return let_go_any; }

void end_now(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace zelko
