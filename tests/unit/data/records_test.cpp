// The records read from the audit, name cache and usage tables, and the restore history.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <unordered_set>

#include "data/audit_dao.hpp"
#include "data/audit_log.hpp"
#include "data/config_dao_support.hpp"
#include "data/config_item.hpp"
#include "data/usage_log.hpp"
#include "util/value_error.hpp"

namespace zelko {
namespace {

using AV = aws::AttributeValue;

// Pins the local time zone (POSIX rules, no zone database needed) for the test's duration.
class TimeZone {
 public:
  // Changes TZ for the whole process, so it must not overlap with other code that reads local
  // time. tzset makes the C library take up the new value.
  explicit TimeZone(const char* tz) {
    // The old value is copied into a string because the pointer from getenv may no longer be valid
    // once setenv has run.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Tells "was unset" from "was set": unsetting TZ brings back the system default zone, which
  // setting it to an empty string would not do.
  ~TimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at construction.
  std::optional<std::string> saved_;
};

// Leaves the optional fields unset and the user fixed, so two logs from here differ only by what
// the caller passes.
AuditLog log_at(const std::string& name, long long time, const char* action = AuditLog::Action::PUT) {
  AuditLog l;
  l.parameter_name = name;
  l.time = time;
  l.action = action;
  l.user = "jane.doe";
  return l;
}

TEST(AuditLog, PrettyPrintShowsTheLocalTimeInCtimeForm) {
  struct Case {
    const char* tz;
    long long time;
    const char* shown;
  };
  // POSIX zone offsets count hours west of UTC, so their sign is the reverse of the usual
  // notation: "EST5" is five hours behind and "JST-9" nine ahead, which moves 12:26:40 to
  // 21:26:40.
  const Case cases[] = {
      {"UTC0", 1600345600000, "Thu Sep 17 12:26:40 2020"},
      {"UTC0", 1600345600999, "Thu Sep 17 12:26:40 2020"},  // milliseconds are not shown
      {"UTC0", 0, "Thu Jan  1 00:00:00 1970"},                // the epoch; single-digit days are padded
      {"EST5", 0, "Wed Dec 31 19:00:00 1969"},                // ... in local time
      {"JST-9", 1600345600000, "Thu Sep 17 21:26:40 2020"},
  };
  for (const auto& c : cases) {
    // Has to be a named object: a temporary would restore the old zone at the end of this line,
    // before pretty_print runs.
    const TimeZone zone(c.tz);
    AuditLog l = log_at("/app/orders/db-url", c.time, AuditLog::Action::DELETE);
    EXPECT_EQ(l.pretty_print(), std::string("Parameter: /app/orders/db-url\r\nTime: ") + c.shown +
                                    "\r\nUser: jane.doe\r\nAction: DeleteParameter\r\n")
        << c.tz << " " << c.time;
  }
}

TEST(AuditLog, FromItemTurnsNumbersIntoIntegers) {
  // Numbers are given as decimal text here. The fraction in the time is cut and not rounded:
  // 1736244000123.9 becomes 1736244000123, not ...124.
  const aws::Item write{{"parameter_name", AV::string("/app/orders/key")},
                        {"time", AV::number("1736244000123.9")},
                        {"action", AV::string("PutParameter")},
                        {"user", AV::string("li.chen")},
                        {"type", AV::string("SecureString")},
                        {"version", AV::number("3")},
                        {"description", AV::string("API key")},
                        {"value", AV::string("AQICAHg=")},
                        {"key_id", AV::string("1234abcd")}};
  const AuditLog l = AuditLog::from_item(write);
  EXPECT_EQ(l.time, 1736244000123);
  EXPECT_EQ(l.version, 3);
  EXPECT_EQ(l.type, "SecureString");
  EXPECT_EQ(l.key_id, "1234abcd");
  EXPECT_EQ(l.value, "AQICAHg=");

  // A deletion carries none of the optional attributes, and each of them must then read as absent
  // and not as an empty text or 0.
  const aws::Item deletion{{"parameter_name", AV::string("/app/orders/key")},
                           {"time", AV::number(std::int64_t{1736245000000})},
                           {"action", AV::string("DeleteParameter")},
                           {"user", AV::string("li.chen")}};
  const AuditLog d = AuditLog::from_item(deletion);
  EXPECT_FALSE(d.value || d.type || d.description || d.version || d.key_id);

  for (const char* required : {"parameter_name", "time", "action"}) {
    // Starts from a full copy each time, so exactly one required attribute is missing per round.
    aws::Item lacking = deletion;
    lacking.erase(required);
    EXPECT_THROW(AuditLog::from_item(lacking), ValueError) << required;
  }
  // One item without a user must not fail a search over the whole table.
  aws::Item anonymous = deletion;
  anonymous.erase("user");
  EXPECT_EQ(AuditLog::from_item(anonymous).user, "");
}

TEST(AuditLog, OrdersByTimeAndHashesItsIdentity) {
  // Names are chosen against the time order: "/b" comes first because 1 is less than 2. With equal
  // times, neither log is less than the other, whatever the names are.
  EXPECT_LT(log_at("/b", 1), log_at("/a", 2));
  EXPECT_FALSE(log_at("/a", 2) < log_at("/b", 2));
  AuditLog with_value = log_at("/a", 5);
  with_value.value = "x";
  // The value is not part of the hash, so a log read with its value lands in the same bucket as
  // one without. In the set below, the two identical logs collapse and the one at time 6 stays
  // apart.
  EXPECT_EQ(std::hash<AuditLog>{}(with_value), std::hash<AuditLog>{}(log_at("/a", 5)));
  const std::unordered_set<AuditLog> logs{log_at("/a", 5), log_at("/a", 5), log_at("/a", 6)};
  EXPECT_EQ(logs.size(), 2u);
}

TEST(AuditDao, LatestPerParameterKeepsTheNewestInOrderOfFirstAppearance) {
  // For /b the time goes from 5 to 7, and the later 6 does not replace it; for /a the 9 stands
  // against the deletion at 3. The result follows first appearance, /b, /a, /c, and not time.
  const std::vector<AuditLog> logs{log_at("/b", 5), log_at("/a", 9), log_at("/b", 7),
                                   log_at("/a", 3, AuditLog::Action::DELETE), log_at("/c", 1), log_at("/b", 6)};
  const auto latest = AuditDao::latest_per_parameter(logs);
  ASSERT_EQ(latest.size(), 3u);
  EXPECT_EQ(latest[0], log_at("/b", 7));
  EXPECT_EQ(latest[1], log_at("/a", 9));
  EXPECT_EQ(latest[2], log_at("/c", 1));
}

TEST(UsageLog, EmptyIsThePlaceholderOfAParameterNeverRead) {
  const UsageLog e = UsageLog::empty("/app/x");
  EXPECT_EQ(e.parameter_name, "/app/x");
  EXPECT_EQ(e.user, "N/A");
  EXPECT_EQ(e.action, "None");
  // Time 0 puts the placeholder before a real read in time order, which the comparison below
  // relies on.
  EXPECT_EQ(e.last_updated, 0);
  // A log read from the table is a read.
  const UsageLog read = UsageLog::from_item({{"parameter_name", AV::string("/app/x")},
                                             {"user", AV::string("jane.doe")},
                                             {"last_updated", AV::number("1736244000000.5")},
                                             {"empty_indexable_key", AV::string("empty")}});
  // The item holds no action; from_item fills this one in, which sets a real read apart from the
  // placeholder's "None". The half millisecond in the time is dropped.
  EXPECT_EQ(read.action, "GetParameter");
  EXPECT_EQ(read.last_updated, 1736244000000);
  EXPECT_LT(e, read);
  // The reader is not a key of the table: a read without one is still a read.
  const UsageLog anonymous = UsageLog::from_item({{"parameter_name", AV::string("/app/x")},
                                                  {"last_updated", AV::number("5")}});
  EXPECT_EQ(anonymous.user, "");
  // The name is required, unlike the user, because a usage record without it belongs to no
  // parameter.
  EXPECT_THROW(UsageLog::from_item({{"user", AV::string("u")}, {"last_updated", AV::number("5")}}), ValueError);
}

TEST(UsageLog, ComparesWithPlainNumbersByItsTime) {
  UsageLog l;
  l.parameter_name = "/app/x";
  l.user = "u";
  l.last_updated = 100;
  // The number may stand on either side, and it is compared with last_updated alone, in
  // milliseconds.
  EXPECT_TRUE(l < 101);
  EXPECT_TRUE(l > 99);
  EXPECT_TRUE(l <= 100 && l >= 100);
  EXPECT_TRUE(99 < l);
  EXPECT_FALSE(100 < l);
  // Ordering looks at the time, while equality and hash also take in the user. Two readers at the
  // same instant are therefore distinct in a hash set, but a container sorted by < would keep only
  // one of them.
  UsageLog other = l;
  other.user = "v";
  EXPECT_FALSE(l < other || other < l);  // same time: neither first
  EXPECT_NE(l, other);
  EXPECT_NE(std::hash<UsageLog>{}(l), std::hash<UsageLog>{}(other));
}

TEST(ConfigItem, StateIsTheMembersNameAndAnythingElseFails) {
  const std::pair<const char*, ConfigState> states[] = {{"ACTIVE", ConfigState::ACTIVE},
                                                        {"DELETED", ConfigState::DELETED}};
  for (const auto& [text, state] : states) {
    // The text must match the name of the state exactly, and config_state_name has to give the
    // same text back.
    const ConfigItem c = ConfigItem::from_item({{"parameter_name", AV::string("/app/x")},
                                                {"state", AV::string(text)},
                                                {"last_updated", AV::number("1700000000000")}});
    EXPECT_EQ(c.state, state);
    EXPECT_EQ(config_state_name(c.state), text);
    EXPECT_EQ(c.last_updated, 1700000000000);
  }
  // The numeric values are pinned too, so reordering the enum's members fails here.
  EXPECT_EQ(static_cast<int>(ConfigState::DELETED), 0);
  EXPECT_EQ(static_cast<int>(ConfigState::ACTIVE), 1);
  // Lower case, an unknown word and an empty text are refused, with no fallback to either state.
  for (const char* bad : {"active", "GONE", ""}) {
    EXPECT_THROW(ConfigItem::from_item({{"parameter_name", AV::string("/app/x")},
                                        {"state", AV::string(bad)},
                                        {"last_updated", AV::number("1")}}),
                 ValueError)
        << bad;
  }
}

TEST(DecimalNumbers, CompareExactlyByValue) {
  // expected is the sign of a compared with b: -1, 0 or 1.
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // The two 38-digit numbers differ only in the last digit, which a double could not hold. "99"
  // against "100" and "0.09" against "0.1" catch comparisons that go by text or by digits without
  // minding their place.
  const Case cases[] = {
      {"1736244000000", "1736244000001", -1},
      {"1736244000000.5", "1736244000000", 1},
      {"1736244000000.50", "1736244000000.5", 0},
      {"12345678901234567890123456789012345678", "12345678901234567890123456789012345679", -1},
      {"1e3", "1000", 0},
      {"1E-3", "0.001", 0},
      {"-5", "3", -1},
      {"-5", "-3", -1},
      {"0", "-0.0", 0},
      {"007", "7", 0},
      {"99", "100", -1},
      {"0.09", "0.1", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_decimal(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, so each row checks both directions; a row
    // expecting 0 stays 0.
    EXPECT_EQ(compare_decimal(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
  // Malformed text throws and is not read as 0 or up to the first bad character, as strtod would
  // do with "1.2.3".
  for (const char* bad : {"", "abc", "1e", "1.2.3", "--1"}) EXPECT_THROW(compare_decimal(bad, "1"), ValueError) << bad;
}

// The sum is in microseconds and is cast to the clock's own tick. extra_us allows times between
// two whole milliseconds, which the tests of strict ordering need.
TimePoint at_ms(long long ms, long long extra_us = 0) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(ms) +
                                                                   std::chrono::microseconds(extra_us)));
}

TEST(RestoreHistory, PointsInTimeBecomeExactMilliseconds) {
  EXPECT_EQ(epoch_millis_text(at_ms(1736244000000)), "1736244000000");
  // 500 microseconds are half a millisecond, and trailing zeros are dropped: .5, not .500. The
  // next line shows the opposite end, where the leading zeros of .001 must be kept.
  EXPECT_EQ(epoch_millis_text(at_ms(1736244000000, 500)), "1736244000000.5");
  EXPECT_EQ(epoch_millis_text(at_ms(1736244000000, 1)), "1736244000000.001");
  EXPECT_EQ(epoch_millis_text(at_ms(0, -250)), "-1.75");
}

// Holds just the three required attributes. Time is passed as text, so fractions, exponents and
// leading zeros reach the code under test as written.
aws::Item audit_item(const std::string& time, const char* action) {
  return {{"parameter_name", AV::string("/app/orders/db-url")},
          {"time", AV::number(time)},
          {"action", AV::string(action)}};
}

TEST(RestoreHistory, RestoreConfigFillsMissingTextsAndRequiresItsKeys) {
  aws::Item write = audit_item("1736244000000.25", "PutParameter");
  write["version"] = AV::number("4");
  write["key_id"] = AV::string("k-1");
  write["value"] = AV::string("v4");
  const RestoreConfig full = RestoreConfig::from_item(write);
  // The time stays the text from the table, so the .25 survives here, whereas AuditLog cuts its
  // time to whole milliseconds.
  EXPECT_EQ(full.ps_time, "1736244000000.25");
  EXPECT_EQ(full.ps_version, "4");
  EXPECT_EQ(full.ps_key_id, "k-1");
  EXPECT_EQ(full.props().at("value"), "v4");
  EXPECT_EQ(full.props().at("parameter_name"), "/app/orders/db-url");
  // The item had six attributes, yet props lists nine: description, type and user are included
  // although they are absent.
  EXPECT_EQ(full.props().size(), 9u);

  const RestoreConfig bare = RestoreConfig::from_item(audit_item("5", "DeleteParameter"));
  EXPECT_EQ(bare.ps_description, "");
  EXPECT_EQ(bare.ps_type, "");
  EXPECT_EQ(bare.ps_value, "");
  EXPECT_EQ(bare.ps_version, "");
  EXPECT_EQ(bare.ps_user, "");
  // The key id is the exception to filling with empty text: it stays without a value, both as a
  // field and in props, where its key is present all the same.
  EXPECT_FALSE(bare.ps_key_id.has_value());
  EXPECT_FALSE(bare.props().at("key_id").has_value());

  // The message must contain the name of the missing attribute, so a plain EXPECT_THROW would not
  // be enough.
  for (const char* required : {"parameter_name", "time", "action"}) {
    aws::Item lacking = audit_item("5", "PutParameter");
    lacking.erase(required);
    try {
      RestoreConfig::from_item(lacking);
      ADD_FAILURE() << required;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(required), std::string::npos) << e.what();
    }
  }
}

// A history added out of order: writes at 100, 200 and 300, a deletion at 400.
ParameterHistory sample_history() {
  // The order of adding covers each place an entry can go: after 300, the 100 goes to the front,
  // 400 to the back and 200 into the middle.
  ParameterHistory h = ParameterHistory::instance(RestoreConfig::from_item(audit_item("300", "PutParameter")));
  h.add(RestoreConfig::from_item(audit_item("100", "PutParameter")));
  h.add(RestoreConfig::from_item(audit_item("400", "DeleteParameter")));
  h.add(RestoreConfig::from_item(audit_item("200", "PutParameter")));
  return h;
}

TEST(RestoreHistory, EntriesStaySortedAndTheFirstNamesTheHistory) {
  const ParameterHistory h = sample_history();
  EXPECT_EQ(h.name(), "/app/orders/db-url");
  std::vector<std::string> times;
  // The times are compared as a list of texts, so the check covers both the order and that nothing
  // was lost or doubled.
  for (const auto& c : h.history()) times.push_back(c.ps_time);
  EXPECT_EQ(times, (std::vector<std::string>{"100", "200", "300", "400"}));
}

// The value serves as a label that tells entries apart when their times are equal. The name is
// overwritten because audit_item sets a fixed one.
RestoreConfig entry_at(const std::string& time, const std::string& value, const std::string& name = "/app/orders/db-url") {
  aws::Item item = audit_item(time, "PutParameter");
  item["parameter_name"] = AV::string(name);
  item["value"] = AV::string(value);
  return RestoreConfig::from_item(item);
}

// Times as the table may write them: fractions, trailing zeros, an exponent, more digits than
// a 64-bit integer holds. Entries of equal time keep the order they came in.
TEST(RestoreHistory, ManyEntriesAtOnceSortByExactTime) {
  // The labels spell the expected order. a and b are the same number, one with leading zeros, and
  // keep their input order, as do c (.5) and d (.50). a2 has .05 and so falls between b and c. e
  // is 1736244000001 written with an exponent, and f has 20 digits, beyond the 64-bit range.
  const std::vector<RestoreConfig> scanned = {
      entry_at("1736244000000.5", "c"),  entry_at("1736244000000", "a"),    entry_at("1.736244000001e12", "e"),
      entry_at("1736244000000.50", "d"), entry_at("0001736244000000", "b"), entry_at("99999999999999999999", "f"),
      entry_at("1736244000000.05", "a2")};
  const std::vector<std::string> expected = {"a", "b", "a2", "c", "d", "e", "f"};
  const ParameterHistory at_once = ParameterHistory::of(scanned);
  std::vector<std::string> values;
  for (const auto& c : at_once.history()) values.push_back(c.ps_value);
  EXPECT_EQ(values, expected);
  // Added one at a time, in the same order: the same history.
  ParameterHistory one_by_one;
  for (const auto& c : scanned) one_by_one.add(c);
  EXPECT_EQ(one_by_one.history(), at_once.history());
  EXPECT_EQ(one_by_one.name(), "/app/orders/db-url");
}

TEST(RestoreHistory, PSHistoryOfGroupsEntriesByName) {
  // The entries of /app/x arrive as 300, 100, 200 with one of /app/y in between, so grouping must
  // both separate the names and sort inside each group.
  const PSHistory ps = PSHistory::of({entry_at("300", "x3", "/app/x"), entry_at("200", "y2", "/app/y"),
                                      entry_at("100", "x1", "/app/x"), entry_at("200", "x2", "/app/x")});
  ASSERT_EQ(ps.history.size(), 2u);
  std::vector<std::string> xs;
  for (const auto& c : ps.history.at("/app/x").history()) xs.push_back(c.ps_value);
  EXPECT_EQ(xs, (std::vector<std::string>{"x1", "x2", "x3"}));
  EXPECT_EQ(ps.history.at("/app/y").name(), "/app/y");
  // No entries give an empty map and no error.
  EXPECT_TRUE(PSHistory::of({}).history.empty());
}

TEST(RestoreHistory, CfgsBeforeAreTheEarlierWritesOldestFirst) {
  const ParameterHistory h = sample_history();
  struct Case {
    TimePoint t;
    std::vector<std::string> times;
  };
  // The entries lie at 100, 200, 300 and 400. One microsecond past 100 is 100.001 ms, enough for
  // the entry at 100 to count as earlier; whole milliseconds could not tell the two apart.
  const Case cases[] = {
      {at_ms(100), {}},                         // strictly before
      {at_ms(100, 1), {"100"}},                 // a microsecond later
      {at_ms(250), {"100", "200"}},
      {at_ms(1000), {"100", "200", "300"}},     // the deletion is not replayed
  };
  for (const auto& c : cases) {
    std::vector<std::string> times;
    // Collected in the order returned, so the comparison also fails if the writes do not come
    // oldest first.
    for (const auto& cfg : h.cfgs_before(c.t)) times.push_back(cfg.ps_time);
    EXPECT_EQ(times, c.times) << epoch_millis_text(c.t);
  }
}

TEST(RestoreHistory, CfgAtIsTheEntryInForceAtThatTime) {
  const ParameterHistory h = sample_history();
  struct Case {
    TimePoint t;
    // Without a value, no entry is expected for that time, and action is not looked at.
    std::optional<std::string> time;
    const char* action;
  };
  // At 350 the neighbours are 300 and 400, so the write at 300 holds. Past the last entry the
  // newest one counts, even though it is a deletion, which cfgs_before leaves out; callers have to
  // look at the action.
  const Case cases[] = {
      {at_ms(50), std::nullopt, ""},              // before the first write
      {at_ms(150), "100", "PutParameter"},
      {at_ms(200), std::nullopt, ""},             // exactly on an entry: none lies before t
      {at_ms(350), "300", "PutParameter"},
      {at_ms(450), "400", "DeleteParameter"},     // no entry after: the newest, a deletion
      {at_ms(400), "400", "DeleteParameter"},
  };
  for (const auto& c : cases) {
    const auto cfg = h.cfg_at(c.t);
    // Has to be an ASSERT: it ends the test when only one side has a value, so that c.time is not
    // dereferenced while empty.
    ASSERT_EQ(cfg.has_value(), c.time.has_value()) << epoch_millis_text(c.t);
    if (cfg) {
      EXPECT_EQ(cfg->ps_time, *c.time);
      EXPECT_EQ(cfg->ps_action, c.action);
    }
  }
  // A history without entries has nothing in force at any time and answers without a value.
  EXPECT_FALSE(ParameterHistory().cfg_at(at_ms(1)).has_value());
}

TEST(RestoreHistory, PSHistoryIndexesHistoriesByName) {
  // A second history under another name, because the map is keyed by name and two alike would not
  // give two entries.
  ParameterHistory other;
  aws::Item item = audit_item("7", "PutParameter");
  item["parameter_name"] = AV::string("/app/orders/other");
  other.add(RestoreConfig::from_item(item));
  // This constructor takes finished histories and files each under its own name, while
  // PSHistory::of starts from loose entries. The four entries of the sample must arrive complete.
  const PSHistory ps({sample_history(), other});
  ASSERT_EQ(ps.history.size(), 2u);
  EXPECT_EQ(ps.history.at("/app/orders/db-url").history().size(), 4u);
  EXPECT_EQ(ps.history.at("/app/orders/other").name(), "/app/orders/other");
}

}  // namespace
}  // namespace zelko
