#include "cli/zelko_cli.hpp"
#include "util/background_work.hpp"
#include "util/platform.hpp"

int main(int argc, char** argv) {
  // Before anything is read or decrypted: a crash dump of a run would hold its secrets.
  if (!zelko::platform::asks_for_debug(argc, argv)) zelko::platform::forbid_core_dumps();
  const int status = zelko::run_main(argc, argv);
  // Work let go may still be using static objects: they must outlive it.
  if (zelko::any_let_go()) zelko::end_now(status);
  return status;
}
