#pragma once
// Work a run started on the side and no longer needs the result of. A thread still working
// when its owner is done (a refresh waiting on a slow or dead network) is let go instead of
// waited for, so that the run ends when the user is done with it. Such a thread may still be
// using objects of static lifetime, so the process must then end without destroying them:
// the entry point asks any_let_go() and ends with end_now().

#include <thread>

namespace zelko {

// Detaches the worker and remembers that one was let go.
void let_go(std::thread worker);
bool any_let_go();
// Writes out what the standard streams hold and ends the process with `status` at once.
[[noreturn]] void end_now(int status);

}  // namespace zelko
