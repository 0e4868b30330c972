// The pure pieces of one-time secrets: ids, expiry timestamps and the hours a user types.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include "commands/ots/put.hpp"
#include "svc/ots_service.hpp"
#include "unit/svc/fake_cloud.hpp"

namespace zelko {
namespace {

using namespace std::chrono;

// Counts from midnight UTC of the given date, so the machine's time zone plays no part.
sys_time<milliseconds> utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TEST(OneTimeSecrets, ExpiryTimestampsAreUtcWithThreeMillisecondDigits) {
  struct Case {
    sys_time<milliseconds> at;
    const char* text;
  };
  // Milliseconds are padded to three digits: 6 is written as .006.
  for (const auto& c : {Case{utc(2020, 9, 17, 13, 26, 40, 123), "2020-09-17T13:26:40.123Z"},
                        Case{utc(2026, 1, 2, 3, 4, 5, 6), "2026-01-02T03:04:05.006Z"},
                        // Noon plus one hour; and an hour that crosses into the next year.
                        Case{utc(2026, 6, 1, 12, 0, 0, 0) + hours{1}, "2026-06-01T13:00:00.000Z"},
                        Case{utc(2026, 12, 31, 23, 30, 0, 999) + hours{1}, "2027-01-01T00:30:00.999Z"}}) {
    EXPECT_EQ(OTSService::expiry_timestamp(c.at), c.text);
  }
}

TEST(OneTimeSecrets, ExpiryOutsideZeroToFortyEightHoursIsRefusedBeforeAnythingIsSent) {
  // Unchecked, 1e12 hours put the expiry in the year 2255 and 1e300 at the moment of creation.
  const std::string too_long = "You may not specify an expiration time more than 48 hours in the future.";
  const std::string too_short = "You must specify an expiration time more than 0 hours in the future.";
  test::ServiceRig rig;
  const OTSService ots(rig.ssm(), KmsDao(aws::KmsClient(rig.session)), "key-1");
  struct Case {
    double lifetime;
    // A reference to one of the two strings above, which must therefore outlive the cases.
    const std::string& message;
  };
  // Zero is refused and 48 is accepted, so the allowed range is above 0 and up to 48 inclusive.
  // NaN needs its own case because every ordered comparison with it is false: a plain test for
  // "zero or less" would let it through. It is expected to get the too-short message.
  for (const auto& c : {Case{49, too_long}, Case{48.001, too_long}, Case{1e12, too_long}, Case{1e300, too_long},
                        Case{std::numeric_limits<double>::infinity(), too_long}, Case{0, too_short},
                        Case{-1, too_short}, Case{-1e300, too_short}, Case{std::nan(""), too_short}}) {
    SCOPED_TRACE(c.lifetime);
    EXPECT_EQ(test::value_error_of([&] { ots.put_ots("never stored", c.lifetime); }), c.message);
    // The check is also called on its own, so that it and put_ots give the same words for the same
    // lifetime.
    EXPECT_EQ(OTSService::refuse_hours(c.lifetime), c.message);
  }
  // The fake cloud counts calls; zero after all the refusals shows that the check comes before any
  // request.
  EXPECT_EQ(rig.cloud->total_calls(), 0u);
  for (double lifetime : {48.0, 1.0, 0.001}) EXPECT_EQ(OTSService::refuse_hours(lifetime), std::nullopt) << lifetime;
}

TEST(OneTimeSecrets, SecretIdsSplitAtExactlyOneSeparator) {
  using Parts = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(OTSService::split_secret_id("abcdefghijklmn--opqrstuvwxyzab"),
            Parts(std::make_pair(std::string("abcdefghijklmn"), std::string("opqrstuvwxyzab"))));
  // Three dashes still split into two parts, as text splitting does.
  EXPECT_EQ(OTSService::split_secret_id("abc---def"), Parts(std::make_pair(std::string("abc"), std::string("-def"))));
  // "a----b" contains the separator twice in a row, which makes three parts with an empty one in
  // the middle, so it is refused like "a--b--c".
  for (const char* bad : {"abcdefghijklmn", "a--b--c", "a-b", "", "a----b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(OTSService::split_secret_id(bad), std::nullopt);
  }
}

TEST(OneTimeSecrets, RandomPartsAreLowercaseLettersAndDiffer) {
  std::set<std::string> seen;
  std::set<char> letters;
  for (int i = 0; i < 200; ++i) {
    const std::string part = OTSService::random_letters(OTSService::ID_PART_LENGTH);
    ASSERT_EQ(part.size(), 14u);
    for (char ch : part) {
      ASSERT_GE(ch, 'a');
      ASSERT_LE(ch, 'z');
      letters.insert(ch);
    }
    seen.insert(part);
  }
  // With 26 letters in 14 places there are about 6.5e19 possible parts, so a repeat among 200 even
  // draws would point to a broken generator, not to chance.
  EXPECT_EQ(seen.size(), 200u);
  // 2,800 draws that never reach some letter would mean a skewed alphabet.
  EXPECT_EQ(letters.size(), 26u);
}

TEST(OneTimeSecretCommands, HoursAreWholeOrDecimalNumbers) {
  struct Case {
    const char* typed;
    std::optional<double> hours;
  };
  // Only digits and at most one point are read, with at least one digit; signs, exponents and
  // spaces are refused. The range is not judged here: 48.5 parses, although refuse_hours turns
  // down anything above 48.
  for (const auto& c : {Case{"1", 1.0}, Case{"48", 48.0}, Case{"48.5", 48.5}, Case{"0.25", 0.25}, Case{".5", 0.5},
                        Case{"2.", 2.0}, Case{"abc", std::nullopt}, Case{"1e3", std::nullopt},
                        Case{"-1", std::nullopt}, Case{"1.2.3", std::nullopt}, Case{".", std::nullopt},
                        Case{" 1", std::nullopt}, Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(ots::parse_hours(c.typed), c.hours);
  }
}

TEST(OneTimeSecretCommands, HoursAreShownWithADecimalPoint) {
  // Whole numbers gain ".0", while other values keep just the digits they need.
  EXPECT_EQ(ots::format_hours(1), "1.0");
  EXPECT_EQ(ots::format_hours(1.5), "1.5");
  EXPECT_EQ(ots::format_hours(48), "48.0");
  EXPECT_EQ(ots::format_hours(0.25), "0.25");
}

}  // namespace
}  // namespace zelko
