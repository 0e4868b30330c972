#include "cli/zelko_cli.hpp"
#include "util/background_work.hpp"

int main(int argc, char** argv) {
  const int status = zelko::run_main(argc, argv);
  // Work let go may still be using static objects: they must outlive it.
  if (zelko::any_let_go()) zelko::end_now(status);
  return status;
}
