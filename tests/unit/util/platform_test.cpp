#include "util/platform.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace zelko::platform {
namespace {

TEST(CoreDumps, AreForbiddenAndTheProcessIsNoLongerDumpable) {
  // In a child, so the test runner itself keeps its limits.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit all{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &all);  // as `ulimit -c unlimited` leaves it, where allowed
    forbid_core_dumps();
    rlimit now{};
    ::getrlimit(RLIMIT_CORE, &now);
    const bool no_core = now.rlim_cur == 0 && now.rlim_max == 0;
    const bool not_dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
    ::_exit((no_core ? 0 : 1) | (not_dumpable ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "a core dump is still allowed";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the process is still dumpable";
}

TEST(CoreDumps, OnlyDebugBeforeAnotherProgramsWordsKeepsThem) {
  const struct {
    std::vector<const char*> argv;
    bool debug;
  } cases[] = {
      {{"zelko", "config", "get"}, false},
      {{"zelko", "config", "get", "--debug"}, true},
      {{"zelko", "--debug", "ui"}, true},
      // The words after -- belong to the program `config exec` runs.
      {{"zelko", "config", "exec", "--", "app", "--debug"}, false},
      {{"zelko", "config", "get", "--debugging"}, false},
      {{"zelko"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    EXPECT_EQ(asks_for_debug(static_cast<int>(c.argv.size()), c.argv.data()), c.debug);
  }
}

}  // namespace
}  // namespace zelko::platform
