#include "obs/usage_tracker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "unit/obs/support.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ObsHome;
using test::EnvScope;

constexpr std::int64_t MINUTE = 60000;

class UsageTrackerTest : public ::testing::Test {
 protected:
  UsageTrackerTest() {
    hooks_.cache = CacheManager(AnonymousUsageTracker::CACHE_NAME);
    hooks_.now_ms = [this] { return now_; };
    hooks_.tracking_enabled = [this] { return tracking_; };
    hooks_.send = [this](const ZelkoMetrics& m) {
      // Slow on purpose: the wrapper must still wait for it.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      sent_.push_back(m);
      report_done_ = true;
    };
  }

  void run(const std::string& name, const CLIDefaults* defaults = nullptr) {
    ++bodies_;
    AnonymousUsageTracker::track_command_usage(
        name, defaults, [] {}, hooks_);
  }
  void store(const ZelkoMetrics& m) { hooks_.cache.write(AnonymousUsageTracker::CACHE_KEY, json(m)); }
  json stored() const { return hooks_.cache.get_val(AnonymousUsageTracker::CACHE_KEY); }

  ObsHome home_;
  AnonymousUsageTracker::Hooks hooks_;
  std::int64_t now_ = AnonymousUsageTracker::process_start_ms();
  bool tracking_ = true;
  std::vector<ZelkoMetrics> sent_;
  std::atomic<bool> report_done_{false};
  int bodies_ = 0;
};

TEST_F(UsageTrackerTest, UserIdComesFromTheCommandsDefaults) {
  CLIDefaults with_id;
  with_id.user_id = "u-123";
  CLIDefaults without_id;
  without_id.user_id.reset();
  EXPECT_EQ(AnonymousUsageTracker::user_id_for(&with_id), "u-123");
  EXPECT_EQ(AnonymousUsageTracker::user_id_for(&without_id), "EmptyDefaults");
  EXPECT_EQ(AnonymousUsageTracker::user_id_for(nullptr), "NoOne");
}

TEST_F(UsageTrackerTest, FirstRunCreatesARecordAndSendsNothing) {
  CLIDefaults defaults;
  defaults.user_id = "u-1";
  run("list", &defaults);
  const auto record = stored().get<ZelkoMetrics>();
  EXPECT_EQ(record.user_id, "u-1");
  EXPECT_EQ(record.count("list"), 1);
  EXPECT_EQ(record.last_report, AnonymousUsageTracker::process_start_ms());
  EXPECT_TRUE(sent_.empty());

  run("list", &defaults);
  run("get", &defaults);
  const auto later = stored().get<ZelkoMetrics>();
  EXPECT_EQ(later.count("list"), 2);
  EXPECT_EQ(later.count("get"), 1);
  EXPECT_EQ(later.last_report, record.last_report);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(UsageTrackerTest, AfterTheReportPeriodTheCountsIncludingThisRunAreSent) {
  store(ZelkoMetrics{"u-old", {{"get", {{"count", 3}}}}, now_ - 6 * MINUTE});
  CLIDefaults defaults;
  defaults.user_id = "u-new";
  run("get", &defaults);

  // The wrapper returned only after the (slow) report finished.
  EXPECT_TRUE(report_done_);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].user_id, "u-old");
  EXPECT_EQ(sent_[0].count("get"), 4);
  const auto left = stored().get<ZelkoMetrics>();
  EXPECT_EQ(left.user_id, "u-old");
  EXPECT_TRUE(left.metrics.empty());
  EXPECT_EQ(left.last_report, AnonymousUsageTracker::process_start_ms());
}

TEST_F(UsageTrackerTest, WithTrackingOffNothingIsSentAndTheRecordStaysAsItWas) {
  const ZelkoMetrics old{"u-old", {{"get", {{"count", 3}}}}, now_ - 6 * MINUTE};
  store(old);
  tracking_ = false;
  run("get");
  run("put");
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(stored(), json(old));
  EXPECT_EQ(bodies_, 2);
}

TEST_F(UsageTrackerTest, ThePeriodMustBeExceededNotJustReached) {
  store(ZelkoMetrics{"u", {}, now_ - AnonymousUsageTracker::REPORT_FREQUENCY});
  run("get");
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(stored().get<ZelkoMetrics>().count("get"), 1);
  now_ += 1;
  run("get");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].count("get"), 2);
}

TEST_F(UsageTrackerTest, AFailingCommandStillWaitsForTheReportAndItsErrorPassesOn) {
  store(ZelkoMetrics{"u", {}, now_ - 6 * MINUTE});
  EXPECT_THROW(AnonymousUsageTracker::track_command_usage(
                   "get", nullptr, [] { throw std::runtime_error("boom"); }, hooks_),
               std::runtime_error);
  EXPECT_TRUE(report_done_);
  ASSERT_EQ(sent_.size(), 1u);
}

TEST_F(UsageTrackerTest, ADamagedRecordStartsAFreshPeriod) {
  hooks_.cache.write(AnonymousUsageTracker::CACHE_KEY, json{{"user_id", 5}});
  run("get");
  const auto record = stored().get<ZelkoMetrics>();
  EXPECT_EQ(record.user_id, "NoOne");
  EXPECT_EQ(record.count("get"), 1);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(UsageTrackerTest, SwitchedOffByExactlyTrue) {
  {
    EnvScope off("ZELKO_DISABLE_METRICS", "true");
    int ran = 0;
    AnonymousUsageTracker::track_command_usage("get", nullptr, [&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(fs::exists(home_.dir() / ".zelko/cache/other/usage-metrics-cache.json"));
  }
  EnvScope not_true("ZELKO_DISABLE_METRICS", "1");
  AnonymousUsageTracker::track_command_usage("get", nullptr, [] {});
  CacheManager::forget_memos();
  EXPECT_EQ(CacheManager(AnonymousUsageTracker::CACHE_NAME).get_val("metrics")["metrics"]["get"]["count"], 1);
}

TEST_F(UsageTrackerTest, ReportBodyHasTheCountsUserVersionAndPlatformInOrder) {
  const ZelkoMetrics m{"u-9", {{"get", {{"count", 2}}}, {"odd", {}}}, 0};
  const auto body = AnonymousUsageTracker::report_body(m);
  EXPECT_EQ(body.dump(), R"({"metrics":{"get":2,"odd":0},"user_id":"u-9","version":"1.2.10","platform":"Linux"})");
}

TEST_F(UsageTrackerTest, RecordRoundTripsThroughItsJsonFields) {
  const ZelkoMetrics m{"u", {{"list", {{"count", 7}}}}, 1234};
  const json j = m;
  EXPECT_EQ(j, (json{{"user_id", "u"}, {"metrics", {{"list", {{"count", 7}}}}}, {"last_report", 1234}}));
  const auto back = j.get<ZelkoMetrics>();
  EXPECT_EQ(back.count("list"), 7);
  EXPECT_EQ(back.last_report, 1234);
}

TEST_F(UsageTrackerTest, AReportThatCannotBeSentIsSilent) {
  // The API address refuses connections; nothing may escape.
  EXPECT_NO_THROW(AnonymousUsageTracker::report_usage(ZelkoMetrics{"u", {{"get", {{"count", 1}}}}, 0}));
}

}  // namespace
}  // namespace zelko
