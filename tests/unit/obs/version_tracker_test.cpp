/*
 * Pins down how a release is parsed, compared and announced, from the text of a version through
 * the JSON answer and the changelog excerpt to the notices a user sees. Fetches, random draws and
 * the wrapped command are passed in as callables, so a test decides what each returns and can
 * count the calls. Output goes to a string stream, or to a gtest capture where the code writes to
 * stdout or stderr. The expected texts take 1.2.10 as the running version, so they must change
 * together with it. Most of the later tests get their release details from `published`, whose
 * changelog ends with a 1.2.10 heading.
 */
#include "obs/version_tracker.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "unit/obs/support.hpp"
#include "util/value_error.hpp"

namespace zelko {
namespace {

using nlohmann::json;
using test::ObsHome;
using test::EnvScope;

TEST(ZelkoVersionTest, ComparesPartsAsWholeNumbers) {
  // Parts compare as numbers: 1.2.10 is above 1.2.9 because 10 > 9, although as text "10" sorts
  // before "9". An a or b beside the digits of the last part carries no weight, so 1.2.a10 equals
  // 1.2.10.
  struct Case {
    const char *a, *b;
    int order;  // sign of a <=> b
  } cases[] = {
      {"1.2.10", "1.2.9", 1},   {"1.3.0", "1.2.10", 1},    {"2.0.0", "1.99.99", 1}, {"1.2.10b", "1.2.10", 0},
      {"1.2.a10", "1.2.10", 0}, {"1.2.10ab", "1.2.9b", 1}, {"2.0.1", "2.0.1", 0},
  };
  for (const auto& c : cases) {
    const auto cmp = ZelkoVersion::parse(c.a) <=> ZelkoVersion::parse(c.b);
    // `<=>` gives an ordering object, not an int. Folding it to -1, 0 or 1 lets it be compared
    // with `order` and printed on failure.
    const int got = cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
    EXPECT_EQ(got, c.order) << c.a << " vs " << c.b;
  }
  // The running version comes first and the published one second. Only a lower published version
  // is a roll-back, so 1.2.10b, which equals 1.2.10, is not.
  EXPECT_TRUE(VersionTracker::is_rollback("1.2.10", "1.2.9"));
  EXPECT_FALSE(VersionTracker::is_rollback("1.2.10", "1.3.0"));
  EXPECT_FALSE(VersionTracker::is_rollback("1.2.10", "1.2.10b"));
}

TEST(ZelkoVersionTest, RefusesTextThatIsNotThreeNumbers) {
  // `1.2.c3` is refused although `1.2.a10` parses above: the last part tolerates a and b, but not
  // c.
  for (const char* text : {"", "1.2", "1.2.x", "v1.2.3", "1..3", "1.2.3.4", "1.2.c3"}) {
    EXPECT_THROW(ZelkoVersion::parse(text), ValueError) << text;
  }
}

TEST(VersionDetailsTest, ReadsTheAnswer) {
  // The chance arrives here as the string "45" and must come out as the integer 45; the table in
  // the next test also feeds it as a JSON number.
  const auto d = ZelkoVersionDetails::from_json(json{{"version", "1.3.0"},
                                                     {"notify_chance", "45"},
                                                     {"changelog", "## 1.3.0"},
                                                     {"cloud_version_requirement", "2.0.1"}});
  EXPECT_EQ(d.version, "1.3.0");
  EXPECT_EQ(d.notify_chance, 45);
  EXPECT_EQ(d.changelog, "## 1.3.0");
  EXPECT_EQ(d.cloud_version_requirement, "2.0.1");
}

TEST(VersionDetailsTest, NotifyChanceDefaultsToZero) {
  const json base{{"version", "1.3.0"}, {"changelog", "c"}, {"cloud_version_requirement", "1.0.0"}};
  struct Case {
    json value;  // null here means "leave the key out"
    int expected;
  } cases[] = {{nullptr, 0}, {"", 0}, {"None", 0}, {30, 30}, {"70", 70}, {100, 100}};
  for (const auto& c : cases) {
    json answer = base;
    if (!c.value.is_null()) answer["notify_chance"] = c.value;
    EXPECT_EQ(ZelkoVersionDetails::from_json(answer).notify_chance, c.expected) << c.value;
  }
  // The table uses null to mean an absent key, so a key that is present with a null value needs
  // its own case. Both end up as 0.
  json explicit_null = base;
  explicit_null["notify_chance"] = nullptr;
  EXPECT_EQ(ZelkoVersionDetails::from_json(explicit_null).notify_chance, 0);
  // Other text is an error and does not fall back to 0 the way "" and "None" do.
  json words = base;
  words["notify_chance"] = "often";
  EXPECT_THROW(ZelkoVersionDetails::from_json(words), ValueError);
}

TEST(VersionDetailsTest, RejectsAnswersMissingWhatIsNeeded) {
  const json good{{"version", "1.3.0"}, {"changelog", "c"}, {"cloud_version_requirement", "1.0.0"}};
  struct Case {
    const char* key;
    json value;  // null: key removed
    // Null means that only the throw is checked, not its wording.
    const char* message;
  } cases[] = {
      {"version", nullptr, "No valid version found."},  {"version", "", "No valid version found."},
      {"version", "latest", "No valid version found."}, {"changelog", nullptr, "No valid changelog found."},
      {"changelog", "", "No valid changelog found."},   {"cloud_version_requirement", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    json answer = good;
    if (c.value.is_null()) {
      answer.erase(c.key);
    } else {
      answer[c.key] = c.value;
    }
    // The message matters as well as the type, hence try/catch instead of EXPECT_THROW.
    // ADD_FAILURE is not fatal, so the remaining rows still run after a row that was wrongly
    // accepted.
    try {
      ZelkoVersionDetails::from_json(answer);
      ADD_FAILURE() << "accepted without a usable " << c.key;
    } catch (const ValueError& e) {
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

// The version 1.2.10 has two headings, the second one level deeper, and 1.2.1 is a prefix of
// 1.2.10. The first shows which heading ends an excerpt, the second catches matching by substring.
const char* const CHANGELOG =
    "# Changelog\n\n## 1.3.0\n- faster sync\n\n## 1.2.11\n- fix audit\n\n## 1.2.10\n- current\n\n### 1.2.10\n"
    "- a later note on the same version\n\n## 1.2.1\n- very old\n";

TEST(ChangesFromTest, RunsFromThePublishedHeadingToTheLastHeadingOfTheCurrentVersion) {
  // The excerpt stops just before the last heading of the current version, here `### 1.2.10`. That
  // is why the "- current" section is included and "- a later note" is not; the blank line before
  // the cut is trimmed.
  EXPECT_EQ(changes_from(CHANGELOG, "1.3.0", "1.2.10"),
            "## 1.3.0\n- faster sync\n\n## 1.2.11\n- fix audit\n\n## 1.2.10\n- current");
  EXPECT_EQ(changes_from(CHANGELOG, "1.2.11", "1.2.10"), "## 1.2.11\n- fix audit\n\n## 1.2.10\n- current");
}

TEST(ChangesFromTest, WithoutSuchAPartSaysSo) {
  // 1.2.1 must not be found inside the heading of 1.2.10, nor in the text.
  EXPECT_EQ(changes_from(CHANGELOG, "1.4.0", "1.2.10"), "Unable to parse changes for new version: 1.4.0");
  // The published heading exists, but nothing names 1.2.10, so the excerpt has no end and the
  // fallback text is returned.
  EXPECT_EQ(changes_from("## 1.3.0\n- x\n", "1.3.0", "1.2.10"), "Unable to parse changes for new version: 1.3.0");
  // A roll-back: the current version's heading comes first.
  EXPECT_EQ(changes_from(CHANGELOG, "1.2.1", "1.2.10"), "Unable to parse changes for new version: 1.2.1");
  // Without a space after the hash, `#1.3.0` does not count as a heading.
  EXPECT_EQ(changes_from("#1.3.0\n## 1.2.10", "1.3.0", "1.2.10"), "Unable to parse changes for new version: 1.3.0");
}

ZelkoVersionDetails published(const std::string& version, int chance) {
  // The changelog needs its `## 1.2.10` heading, or `changes_from` finds no end for the excerpt.
  // For a current version of 1.2.10 and a published 1.3.0 the excerpt is "## 1.3.0\n- new". The
  // last field is the required cloud version.
  return ZelkoVersionDetails{version, chance, "## " + version + "\n- new\n## 1.2.10\n- old", "1.0.0"};
}

TEST(NoticeTest, NewerAndOlderReleasesAreAnnouncedDifferently) {
  // A default Color adds no escape codes, which lets the whole notice be compared as plain text,
  // down to the number of dashes: 46 above, then 48 below for an upgrade or 47 for a roll-back.
  const Color plain;
  std::ostringstream newer, quiet, older;
  VersionTracker::print_new_version_msg(plain, published("1.3.0", 0), true, newer);
  EXPECT_EQ(newer.str(), "\n" + std::string(46, '-') +
                             "\nA new version of zelko is available!\nCurrent Version: 1.2.10\nNew Version: 1.3.0\n"
                             "To see what the new version has in store for you, run `zelko --version`\n"
                             "To upgrade, run `zelko --upgrade`\n" +
                             std::string(48, '-') + "\n");
  // The flag controls the hint to run `zelko --version`; with false the hint is left out.
  VersionTracker::print_new_version_msg(plain, published("1.3.0", 0), false, quiet);
  EXPECT_EQ(quiet.str().find("zelko --version"), std::string::npos);
  VersionTracker::print_new_version_msg(plain, published("1.2.9", 0), true, older);
  EXPECT_EQ(older.str(), "\n" + std::string(46, '-') +
                             "\nZelko was rolled back due to an issue and you're on a bad version!\n"
                             "Current Version: 1.2.10\nRecommended Version: 1.2.9\n"
                             "To roll-back, run `zelko --upgrade` (upgrade will roll-back your install)\n" +
                             std::string(47, '-') + "\n");
}

// Counts how often the command and the fetch run, which separates a command that never looked from
// one that looked and had nothing to tell.
class NotifyUserTest : public ::testing::Test {
 protected:
  // Runs the wrapper with the given draws; returns what it printed.
  std::string notify(std::deque<int> draws, const ZelkoVersionDetails& details, bool fetch_fails = false) {
    std::ostringstream out;
    VersionTracker::notify_user(
        Color(), [this] { ++ran_; },
        [&]() -> ZelkoVersionDetails {
          // Counted before the throw, so a failed fetch still registers as a look.
          ++fetches_;
          if (fetch_fails) throw ValueError("Unable to fetch zelko version details.");
          return details;
        },
        [&] {
          // `front` on an empty deque is undefined, so a test must supply as many draws as
          // `notify_user` takes: one if the first is above 5, otherwise two. The deque is a copy,
          // so the caller's draws are not used up.
          const int d = draws.front();
          draws.pop_front();
          return d;
        },
        out);
    return out.str();
  }

  ObsHome home_;
  int ran_ = 0;
  int fetches_ = 0;
};

TEST_F(NotifyUserTest, OnlyAFewCommandsLookAndOnlySomeOfThemTell) {
  // The first draw decides whether to look (5 passes, 6 does not) and the second is held against
  // the chance: with a chance of 30, a draw of 30 tells and 31 does not. The row for 1.2.10 passes
  // both draws, so its silence comes from the version alone.
  struct Case {
    std::deque<int> draws;
    std::string version;
    int chance;
    bool looks, tells;
  } cases[] = {
      {{6}, "1.3.0", 100, false, false},     // beyond the 5% that look at all
      {{5, 100}, "1.3.0", 100, true, true},  // looks, and a chance of 100 always tells
      {{1, 31}, "1.3.0", 30, true, false},   // looks, but the second draw is above the chance
      {{1, 30}, "1.3.0", 30, true, true},   {{1, 1}, "1.3.0", 0, true, false},  // a chance of 0 never tells
      {{1, 1}, "1.2.10", 100, true, false},  // nothing to tell about the running version
      {{1, 1}, "1.2.9", 100, true, true},    // a roll-back is told too
  };
  for (const auto& c : cases) {
    // One fixture object serves the whole table, so the counters start again for each row.
    ran_ = fetches_ = 0;
    const std::string shown = notify(c.draws, published(c.version, c.chance));
    EXPECT_EQ(ran_, 1);
    EXPECT_EQ(fetches_, c.looks ? 1 : 0) << c.version << " " << c.chance;
    EXPECT_EQ(!shown.empty(), c.tells) << c.version << " " << c.chance << ": " << shown;
  }
}

TEST_F(NotifyUserTest, AFailedLookNeverStopsTheCommand) {
  testing::internal::CaptureStderr();
  // Draws of 1 and 1 make sure the fetch is reached. Its exception must become a warning on
  // stderr, with nothing in the notice stream and the command still run once.
  const std::string shown = notify({1, 1}, published("1.3.0", 100), true);
  const std::string warned = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran_, 1);
  EXPECT_TRUE(shown.empty());
  EXPECT_NE(warned.find("Unable to fetch version information from remote resource."), std::string::npos) << warned;
}

TEST_F(NotifyUserTest, SwitchedOffByExactlyTrue) {
  EnvScope off("ZELKO_DISABLE_VERSION_CHECK", "true");
  // These draws and a chance of 100 would otherwise lead to a fetch and a notice, so a count of
  // zero must come from the variable.
  notify({1, 1}, published("1.3.0", 100));
  EXPECT_EQ(fetches_, 0);
  EXPECT_EQ(ran_, 1);
}

TEST(CheckVersionTest, PrintsWhatTheUserNeedsToKnow) {
  ObsHome home;
  const Color plain;
  std::ostringstream same, newer, failed;
  VersionTracker::check_version(plain, same, [] { return published("1.2.10", 0); });
  EXPECT_EQ(same.str(), "Version: 1.2.10.\nYou are currently running the latest version of zelko.\n");

  VersionTracker::check_version(plain, newer, [] { return published("1.3.0", 0); });
  EXPECT_NE(newer.str().find("New Version: 1.3.0"), std::string::npos);
  // The user is already running this command, so the notice must not suggest it.
  EXPECT_EQ(newer.str().find("run `zelko --version`"), std::string::npos);
  EXPECT_NE(newer.str().find("Changes you'll get if you upgrade!\n" + std::string(42, '-') + "\n## 1.3.0\n- new\n" +
                             std::string(42, '-')),
            std::string::npos)
      << newer.str();

  testing::internal::CaptureStderr();
  // The return type is spelled out because a lambda that only throws would be deduced as returning
  // void.
  VersionTracker::check_version(plain, failed,
                                []() -> ZelkoVersionDetails { throw ValueError("No valid changelog found."); });
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to fetch version information from remote endpoint."),
            std::string::npos);
  // The version line is printed even when the fetch fails, without the full stop that follows it
  // in the up-to-date message.
  EXPECT_EQ(failed.str(), "Version: 1.2.10\n");
}

TEST(CheckVersionTest, AChangelogsControlSequencesAreShownNotObeyed) {
  ObsHome home;
  const Color plain;
  // A title change, a screen clear and a clipboard write planted in the service's changelog.
  const std::string planted = "- faster\x1b]0;owned\x07\x1b[2J\x1b]52;c;ZWNobyBoaQ==\x07\xc2\x9b" "31m\n";
  std::ostringstream shown;
  VersionTracker::check_version(plain, shown, [&] {
    return ZelkoVersionDetails{"1.3.0", 0, "## 1.3.0\n" + planted + "## 1.2.10\n- old", "1.0.0"};
  });
  const std::string text = shown.str();
  EXPECT_NE(text.find("## 1.3.0\n- faster"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  // The bytes C2 9B are the UTF-8 form of U+009B, a one-character equivalent of ESC [, so removing
  // ESC alone would not be enough. The literal above is split after \x9b because a hex escape
  // would otherwise swallow the digits 31.
  EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
  // Only the control characters go; the printable remainder of a sequence stays visible as text.
  EXPECT_NE(text.find("31m"), std::string::npos) << text;
}

TEST(CloudVersionTest, WithoutAConfigServiceTheUpgradeCannotBeChecked) {
  ObsHome home;
  VersionTracker tracker(nullptr, [] { return published("1.3.0", 0); });
  testing::internal::CaptureStdout();
  // With no config service the call ends with exit status 1 instead of returning, so it runs
  // inside `exit_status_of`.
  const auto status = test::exit_status_of([&] { tracker.upgrade_available(); });
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_NE(shown.find(VersionTracker::BEFORE_UPGRADING_MESSAGE), std::string::npos);
  // This comes from the fetched details, as the last field set by `published`, and does not need
  // the config service.
  EXPECT_EQ(tracker.required_cloud_version(), "1.0.0");
}

}  // namespace
}  // namespace zelko
