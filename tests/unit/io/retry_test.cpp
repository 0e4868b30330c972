// The connectivity retry and the timing wrapper.

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <spdlog/sinks/ostream_sink.h>

#include "support/test_support.hpp"
#include "util/core_utils.hpp"
#include "util/log.hpp"
#include "util/retry.hpp"
#include "io/utils.hpp"

namespace zelko {
namespace {

using namespace std::chrono_literals;
using test::CoutCapture;

// Expected once for each wait, so the number of copies in the captured output tells how many
// retries were begun.
const std::string NOTICE = "Network connectivity issues detected. Retrying with back off...\n";

// Counts how often it was waited on, and for how long, instead of sleeping.
struct RecordingSleeper {
  std::vector<std::chrono::milliseconds> waits;
  RetryOptions options(bool print_error = false) {
    RetryOptions o;
    o.print_error = print_error;
    // The function keeps a pointer to this sleeper, so the options must not be used after the
    // sleeper is gone.
    o.sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    return o;
  }
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The call's deadline, fixed by whatever sends inside the retry, ends the retries early: no
// wait is begun that leaves no time for another try, and nested retries share one deadline.
TEST(Retry, StopsWhenTheCallsDeadlineIsSpent) {
  RecordingSleeper sleeper;
  int attempts = 0;
  CoutCapture cap;
  EXPECT_THROW(with_retry(
                   [&]() -> int {
                     ++attempts;
                     // 600 ms from the first attempt: room for the 250 ms wait, not for 250 + 500 ms
                     // (the recorded waits take no time, the budget is checked against each wait).
                     CallBudget::current()->start(600ms);
                     // A real pause, because the recorded waits take no time. It leaves about 400
                     // ms of the 600, too little for the 500 ms wait that comes next. Without it
                     // that wait would still fit and a third attempt would follow.
                     if (attempts == 2) std::this_thread::sleep_for(200ms);
                     throw EndpointConnectionError("refused");
                   },
                   sleeper.options()),
               EndpointConnectionError);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(sleeper.waits, std::vector<std::chrono::milliseconds>{250ms});
  EXPECT_EQ(cap.str(), NOTICE);

  // Outside any retry there is no budget; inside, nested wrappers see the outer one.
  EXPECT_EQ(CallBudget::current(), nullptr);
  with_retry(
      [&] {
        CallBudget* outer = CallBudget::current();
        // A fatal assertion returns from the function it stands in, so it needs a lambda that
        // returns nothing.
        ASSERT_NE(outer, nullptr);
        with_retry([&] { EXPECT_EQ(CallBudget::current(), outer); }, sleeper.options());
      },
      sleeper.options());
  EXPECT_EQ(CallBudget::current(), nullptr);
}

TEST(Retry, GivesUpAfterTwelveAttemptsWithGrowingWaits) {
  for (bool print_error : {false, true}) {
    RecordingSleeper sleeper;
    int attempts = 0;
    CoutCapture cap;
    EXPECT_THROW(with_retry(
                     [&]() -> int {
                       ++attempts;
                       throw EndpointConnectionError("Could not connect to the endpoint URL");
                     },
                     sleeper.options(print_error)),
                 EndpointConnectionError);
    EXPECT_EQ(attempts, 12);
    std::vector<std::chrono::milliseconds> expected;
    // Wait number i lasts i times 250 ms: 250, 500, up to 2750. Twelve attempts have eleven gaps,
    // and 250 * (1 + ... + 11) = 250 * 66 = 16500 ms.
    for (int i = 1; i <= 11; ++i) expected.push_back(250ms * i);
    EXPECT_EQ(sleeper.waits, expected);
    EXPECT_EQ(std::accumulate(sleeper.waits.begin(), sleeper.waits.end(), 0ms), 16500ms);
    const std::string err = "Could not connect to the endpoint URL\n";
    // With print_error the error text comes before each notice. The twelfth failure prints its
    // error without a notice, since no further try follows.
    const std::string out = print_error ? repeat(err + NOTICE, 11) + err : repeat(NOTICE, 11);
    EXPECT_EQ(cap.str(), out) << "print_error=" << print_error;
  }
}

TEST(Retry, SucceedsOnThirdAttempt) {
  RecordingSleeper sleeper;
  int attempts = 0;
  CoutCapture cap;
  const std::string got = with_retry(
      [&] {
        // Fails on attempts 1 and 2, so there are two waits and two notices before the value comes
        // back.
        if (++attempts < 3) throw EndpointConnectionError("down");
        return std::string("value");
      },
      sleeper.options());
  EXPECT_EQ(got, "value");
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(sleeper.waits, (std::vector<std::chrono::milliseconds>{250ms, 500ms}));
  EXPECT_EQ(cap.str(), NOTICE + NOTICE);
}

TEST(Retry, CountBelongsToOneCall) {
  RecordingSleeper sleeper;
  // Both calls share these options. A count kept in them would make the second call wait 500 ms
  // instead of starting again at 250.
  const RetryOptions opts = sleeper.options();
  CoutCapture cap;
  for (int call = 0; call < 2; ++call) {
    int attempts = 0;
    with_retry(
        [&] {
          if (++attempts < 2) throw EndpointConnectionError("down");
        },
        opts);
  }
  EXPECT_EQ(sleeper.waits, (std::vector<std::chrono::milliseconds>{250ms, 250ms}));
}

TEST(Retry, OtherErrorsPassThroughAfterOneAttempt) {
  RecordingSleeper sleeper;
  int attempts = 0;
  CoutCapture cap;
  EXPECT_THROW(with_retry(
                   [&]() -> int {
                     ++attempts;
                     // Not a connection error, so it leaves at once: no wait, and no output even
                     // though print_error is on.
                     throw std::runtime_error("access denied");
                   },
                   sleeper.options(true)),
               std::runtime_error);
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(sleeper.waits.empty());
  EXPECT_EQ(cap.str(), "");

  // An exit request is not an error at all and must not be swallowed either.
  attempts = 0;
  EXPECT_EQ(test::exit_status_of([&] {
              with_retry(
                  [&] {
                    ++attempts;
                    // Leaves the lambda by way of an exit request with status 1. Had the retry
                    // treated it as a failure, attempts would be above 1.
                    Utils::stc_error_exit("stop");
                  },
                  sleeper.options());
            }),
            1);
  EXPECT_EQ(attempts, 1);
}

// Adds nothing to its base; it shows that a subclass of the connection error is retried as well.
struct DerivedConnectionError : EndpointConnectionError {
  using EndpointConnectionError::EndpointConnectionError;
};

TEST(Retry, AppPrintsErrorCoreDoesNot) {
  const Utils u(colors_for(true));
  for (bool app : {true, false}) {
    RecordingSleeper sleeper;
    int attempts = 0;
    auto op = [&] {
      if (++attempts < 2) throw DerivedConnectionError("HTTP connection refused");
      return 7;
    };
    CoutCapture cap;
    // The options passed in say the opposite of what is expected: false for the app call, which
    // still prints the error, and true for the core call, which does not. Each wrapper therefore
    // sets print_error itself, whatever the caller asked for.
    const int got = app ? u.retry(op, sleeper.options(false)) : CoreUtils::retry(op, sleeper.options(true));
    EXPECT_EQ(got, 7);
    EXPECT_EQ(cap.str(), app ? "HTTP connection refused\n" + NOTICE : NOTICE) << "app=" << app;
    EXPECT_EQ(sleeper.waits, (std::vector<std::chrono::milliseconds>{250ms}));
  }
}

// Captures every log record at debug level and up while alive.
class LogCapture {
 public:
  LogCapture() : old_sinks_(log::get().sinks()), old_level_(log::get().level()) {
    // The sink keeps a reference to out_, so it must not stay in the logger once this object is
    // gone.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out_);
    // Level and message only, with no time stamp, so whole lines can be compared.
    sink->set_pattern("%l|%v");
    // Replaces the sinks of the shared logger, so while this object lives the records go to out_
    // and not to their usual place.
    log::get().sinks() = {sink};
    log::get().set_level(spdlog::level::debug);
  }
  // Runs before the members are destroyed, so the logger has dropped its use of out_ by the time
  // the stream goes away.
  ~LogCapture() {
    log::get().sinks() = old_sinks_;
    log::get().set_level(old_level_);
  }
  // A copy would restore the shared logger a second time, and its own stream would receive
  // nothing.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Splits the whole text afresh on each call, so a later call also returns the records written
  // since. A message that contains a line break would count as two entries.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(out_.str());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  std::ostringstream out_;
  std::vector<spdlog::sink_ptr> old_sinks_;
  spdlog::level::level_enum old_level_;
};

bool is_duration_line(const std::string& line, const std::string& name) {
  const std::string head = "info|" + name + " complete after ";
  const std::string tail = " seconds.";
  // The length test keeps head and tail from overlapping. Without it the unsigned subtraction for
  // secs could wrap around on a short line.
  if (line.rfind(head, 0) != 0 || line.size() < head.size() + tail.size()) return false;
  if (line.compare(line.size() - tail.size(), tail.size(), tail) != 0) return false;
  const std::string secs = line.substr(head.size(), line.size() - head.size() - tail.size());
  // Two decimals, e.g. "0.00".
  return secs.size() >= 4 && secs[secs.size() - 3] == '.' &&
         secs.find_first_not_of("0123456789.") == std::string::npos;
}

TEST(Trace, LogsEntryExitAndDuration) {
  LogCapture cap;
  // The wrapped function's result comes back unchanged, and the text given as third argument
  // appears in the entry record as it is.
  EXPECT_EQ(Utils::trace("get_param", [] { return 42; }, "('/app/x/a',)"), 42);
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "debug|Entering function: get_param with args: ('/app/x/a',)");
  EXPECT_EQ(lines[1], "debug|Exiting function: get_param and returning: 42");
  // The elapsed time varies from run to run, so only the shape of this line is checked.
  EXPECT_TRUE(is_duration_line(lines[2], "get_param")) << lines[2];
}

TEST(Trace, PlaceholdersForVoidAndUnprintableResults) {
  // Has no stream operator, so its value cannot be written to the log. It must still compile and
  // be returned intact.
  struct Opaque {
    int v;
  };
  LogCapture cap;
  Utils::trace("wipe", [] {});
  const Opaque o = Utils::trace("make", [] { return Opaque{3}; });
  EXPECT_EQ(o.v, 3);
  const auto lines = cap.lines();
  // Three records for each call: entry, exit and duration. Index 3 is therefore the entry of
  // "make" and index 4 its exit.
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[0], "debug|Entering function: wipe with args: ()");
  EXPECT_EQ(lines[1], "debug|Exiting function: wipe and returning: None");
  EXPECT_EQ(lines[4], "debug|Exiting function: make and returning: <unprintable>");
}

TEST(Trace, ErrorsPassWithoutExitRecords) {
  LogCapture cap;
  EXPECT_THROW(Utils::trace("fail", []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  const auto lines = cap.lines();
  // The exception skips the exit and duration records, so the entry record stands alone.
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], "debug|Entering function: fail with args: ()");
}

}  // namespace
}  // namespace zelko
