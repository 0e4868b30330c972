// The audit and usage services against the emulated back end: the audit trail, the usage
// tracker, the user cache, the name cache and replication mappings, Parameter Store and
// KMS of one account, with SecureString values encrypted as Parameter Store encrypts them.

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <tuple>

#include "services_rig.hpp"
#include "svc/audit_service.hpp"
#include "svc/usage_tracking_service.hpp"
#include "util/value_error.hpp"

namespace zelko::itest {
namespace {

using AV = aws::AttributeValue;
using Names = std::vector<std::string>;

// PUT and DELETE mark rows of the audit table, while GET marks entries that come from the usage
// table. Activity lists below mix all three.
constexpr const char* PUT = AuditLog::Action::PUT;
constexpr const char* DELETE = AuditLog::Action::DELETE;
constexpr const char* GET = UsageLog::GET_ACTION;

// Each test gets a new fixture, hence a fresh account holding one KMS key registered under the
// name "app". The helpers write rows straight into the tables with chosen times, so a test decides
// the exact order of events. The services are built afterwards, on demand, over the same account.
class Investigation : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.account.publish_arn_parts();
    key_ = s_.account.create_kms_key();
    // The list holds key names, and each name leads to a second parameter,
    // /zelko/kms/<name>-key-id, that holds the id. Both must exist before usage_service() is
    // called, because the constructor throws without the list.
    s_.account.put_parameter("/zelko/kms/all-keys", R"(["app"])");
    s_.account.put_parameter("/zelko/kms/app-key-id", key_);
  }

  // A write as the back end records it: a SecureString (its value encrypted for the
  // parameter) when a key is given, else a String.
  void write(const std::string& name, long long at, const std::string& user, const std::string& plain,
             const std::optional<std::string>& key = std::nullopt) const {
    aws::Item item{{"parameter_name", AV::string(name)},
                   {"time", AV::number(static_cast<std::int64_t>(at))},
                   {"action", AV::string(PUT)},
                   {"user", AV::string(user)},
                   {"type", AV::string(key ? "SecureString" : "String")},
                   {"version", AV::number(std::int64_t{1})},
                   {"description", AV::string("about " + name)},
                   {"value", AV::string(key ? s_.account.parameter_ciphertext(*key, name, plain) : plain)}};
    // Left out for a String, so such a row has no key_id attribute at all rather than an empty
    // one.
    if (key) item["key_id"] = AV::string(*key);
    s_.ddb().put_item({AuditDao::TABLE_NAME, item});
  }
  // Stores no type, value or key, so whatever a service shows as the removed value has to come
  // from an earlier write of the same name.
  void deletion(const std::string& name, long long at, const std::string& user) const {
    s_.ddb().put_item({AuditDao::TABLE_NAME, aws::Item{{"parameter_name", AV::string(name)},
                                                       {"time", AV::number(static_cast<std::int64_t>(at))},
                                                       {"action", AV::string(DELETE)},
                                                       {"user", AV::string(user)}}});
  }
  // Goes to the usage table only. The audit trail of the parameter does not change, which is why
  // activity lists have to merge two sources.
  void read(const std::string& name, long long at, const std::string& user) const {
    s_.usage().add_usage_log(name, user, at);
  }

  // Builds a new service on each call, so a test that depends on remembered answers must hold on
  // to one instance.
  std::shared_ptr<AuditService> audit_service() const {
    return std::make_shared<AuditService>(s_.audit(), config_, s_.kms(), s_.cache("audit"));
  }
  // Brings its own new audit service along, separate from any that the test has already obtained
  // through audit_service().
  std::shared_ptr<UsageTrackingService> usage_service() const {
    return std::make_shared<UsageTrackingService>(s_.usage(), audit_service(), s_.users(), config_, s_.kms(),
                                                  s_.cache("usage"));
  }

  // Scans the parameter's logs for an exact time. A miss is recorded as a non-fatal failure and an
  // empty log is returned, so the calling test runs on and may report further mismatches that
  // follow from the first.
  AuditLog log_at(const AuditService& audit, const std::string& name, long long time) const {
    for (const auto& log : audit.get_parameter_logs(name)) {
      if (log.time == time) return log;
    }
    ADD_FAILURE() << "no log of " << name << " at " << time;
    return {};
  }

  // Must stay declared above config_, whose initializer calls s_.config(); members are initialized
  // in declaration order. Destruction runs in reverse, so the fixture lets go of config_ before
  // the cache directory is removed.
  Services s_;
  std::string key_;
  std::shared_ptr<ConfigService> config_ = s_.config();
};

// ---- audit --------------------------------------------------------------------------------

TEST_F(Investigation, HydratedLogsShowReadableValuesAndDeletionsWhatTheyRemoved) {
  write("/app/db/pw", 1000, "alice", "first", key_);
  write("/app/db/pw", 2000, "bob", "second", key_);
  deletion("/app/db/pw", 3000, "carol");
  write("/app/db/url", 1000, "alice", "db.internal");
  deletion("/app/db/url", 2000, "carol");
  deletion("/app/db/orphan", 2000, "carol");
  // Encrypted for another parameter: the context of this one does not open it, as with a
  // key the caller may not use.
  const std::string foreign = s_.account.parameter_ciphertext(key_, "/app/other", "hidden");
  // Put by hand because write() encrypts for the name it stores under, and this row needs a
  // ciphertext made for a different name.
  s_.ddb().put_item({AuditDao::TABLE_NAME, aws::Item{{"parameter_name", AV::string("/app/db/locked")},
                                                     {"time", AV::number(std::int64_t{1000})},
                                                     {"action", AV::string(PUT)},
                                                     {"user", AV::string("alice")},
                                                     {"type", AV::string("SecureString")},
                                                     {"value", AV::string(foreign)},
                                                     {"key_id", AV::string(key_)}}});
  deletion("/app/db/locked", 2000, "carol");
  const auto audit = audit_service();

  struct Case {
    const char* name;
    long long time;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"/app/db/pw", 3000, "second"},        // the newest earlier write, decrypted
      {"/app/db/pw", 1000, "first"},         // a SecureString write
      {"/app/db/url", 2000, "db.internal"},  // a String needs no decryption
      {"/app/db/url", 1000, "db.internal"}, {"/app/db/orphan", 2000, std::nullopt},  // nothing was written before it
      {"/app/db/locked", 2000, foreign},                                             // stays as stored
      {"/app/db/locked", 1000, foreign},
  };
  for (const auto& c : cases) {
    const AuditLog stored = log_at(*audit, c.name, c.time);
    const AuditLog hydrated = audit->hydrate_audit_log(stored);
    EXPECT_EQ(hydrated.value, c.value) << c.name << " at " << c.time;
    // Putting the stored value back and comparing whole logs catches a change to any other
    // compared field, without naming the fields one by one.
    AuditLog rest = hydrated;
    rest.value = stored.value;
    EXPECT_EQ(rest, stored) << "only the value changes";
  }
}

// Hydrating a deletion means searching earlier writes, and the result is kept. The test makes the
// kept answer differ from what a new search would find, so the two can be told apart.
TEST_F(Investigation, HydrationIsRememberedUntilTheMemosAreEmptied) {
  write("/app/db/pw", 1000, "alice", "first", key_);
  deletion("/app/db/pw", 3000, "carol");
  const auto audit = audit_service();
  const AuditLog removal = log_at(*audit, "/app/db/pw", 3000);
  const AuditLog hydrated = audit->hydrate_audit_log(removal);
  ASSERT_EQ(hydrated.value, "first");

  // A write recorded late, between the two: the remembered answer stands, whether asked
  // with the stored log or with the hydrated one.
  write("/app/db/pw", 2000, "bob", "second", key_);
  EXPECT_EQ(audit->hydrate_audit_log(removal), hydrated);
  EXPECT_EQ(audit->hydrate_audit_log(hydrated), hydrated);

  // With the memos gone the search runs again, and the newest write before 3000 is now the one at
  // 2000. The change from "first" to "second" also shows that the two answers before it came from
  // memory.
  audit->clear_memos();
  EXPECT_EQ(audit->hydrate_audit_log(removal).value, "second");
}

// Details differ from hydration in that the stored value is kept and the readable one goes into
// decrypted_value next to it.
TEST_F(Investigation, DetailsOfTheLogAtAnExactTime) {
  write("/app/db/pw", 1000, "alice", "first", key_);
  write("/app/db/pw", 2000, "bob", "second", key_);
  deletion("/app/db/pw", 3000, "carol");
  write("/app/db/url", 1000, "alice", "db.internal");
  const auto audit = audit_service();

  const auto written = audit->get_audit_log_details("/app/db/pw", 1000);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->action, PUT);
  EXPECT_EQ(written->user, "alice");
  EXPECT_EQ(written->type, "SecureString");
  EXPECT_EQ(written->key_id, key_);
  // For a SecureString the expected value is the ciphertext from the table, not "first".
  EXPECT_EQ(written->value, log_at(*audit, "/app/db/pw", 1000).value) << "the stored value stays beside";
  EXPECT_EQ(written->decrypted_value, "first");

  const auto removed = audit->get_audit_log_details("/app/db/pw", 3000);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->action, DELETE);
  // The deletion row itself has no value, so both fields come from the write at 2000: its
  // ciphertext here and its plain text below.
  EXPECT_EQ(removed->value, log_at(*audit, "/app/db/pw", 2000).value);
  EXPECT_EQ(removed->decrypted_value, "second");

  const auto plain = audit->get_audit_log_details("/app/db/url", 1000);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->decrypted_value, "db.internal");

  // 1500 lies between two existing logs, and neither neighbour is returned: the time has to match
  // exactly.
  EXPECT_EQ(audit->get_audit_log_details("/app/db/pw", 1500), std::nullopt);
  EXPECT_EQ(audit->get_audit_log_details("/app/db/none", 1000), std::nullopt);
}

TEST_F(Investigation, UnrotatedSecretsAreExistingNonDestinationSecretsUnchangedSinceTheCutOff) {
  const long long cut_off = 10000;
  write("/app/a/pw", 5000, "alice", "a", key_);
  write("/app/b/pw", 5000, "alice", "b", key_);
  deletion("/app/b/pw", 6000, "bob");
  write("/app/c/pw", 5000, "alice", "c", key_);  // a replication destination
  write("/app/d/pw", 5000, "alice", "d1", key_);
  write("/app/d/pw", 12000, "bob", "d2", key_);  // rotated after the cut-off
  write("/app/e/url", 5000, "alice", "e");       // not a secret
  write("/shared/f/pw", 4000, "bob", "f", key_);
  // write() fills only the audit table, so the state of each name has to be recorded separately.
  // /app/b/pw gets its DELETED state below.
  for (const char* name : {"/app/a/pw", "/app/c/pw", "/app/d/pw", "/app/e/url", "/shared/f/pw"}) {
    s_.account.name_item(name, "ACTIVE", 1000);
  }
  s_.account.name_item("/app/b/pw", "DELETED", 6000);
  // /app/c/pw otherwise looks just like /app/a/pw, an active SecureString last written at 5000, so
  // this mapping alone accounts for its absence from the results. The source, /shared/f/pw, is
  // still listed.
  s_.replicate("/shared/f/pw", "/app/c/pw");
  const auto audit = audit_service();

  struct Case {
    std::optional<std::string> filter;
    std::optional<long long> before;
    std::set<std::pair<std::string, long long>> expected;
  };
  // The filter matches either the user or the parameter name: "alice" is a user, "shared" part of
  // a name. With "alice", /app/d/pw stays out although she wrote it at 5000, because its newest
  // write is bob's at 12000, past the cut-off of 10000. With 4500 as the cut-off only the write at
  // 4000 is old enough.
  const Case cases[] = {
      {std::nullopt, cut_off, {{"/app/a/pw", 5000}, {"/shared/f/pw", 4000}}},
      // Only the newest change counts, whoever made it.
      {"alice", cut_off, {{"/app/a/pw", 5000}}},
      {"shared", cut_off, {{"/shared/f/pw", 4000}}},
      // Without a cut-off every existing secret is listed with its newest change.
      {std::nullopt, std::nullopt, {{"/app/a/pw", 5000}, {"/app/d/pw", 12000}, {"/shared/f/pw", 4000}}},
      {std::nullopt, 4500, {{"/shared/f/pw", 4000}}},
  };
  for (const auto& c : cases) {
    // Collected into a set, so the order in which the service lists the logs is not part of the
    // expectation.
    std::set<std::pair<std::string, long long>> got;
    for (const auto& log : audit->get_unrotated_secret_logs(c.filter, c.before)) {
      EXPECT_EQ(log.type, "SecureString");
      got.emplace(log.parameter_name, log.time);
    }
    EXPECT_EQ(got, c.expected) << c.filter.value_or("(no filter)") << " before " << c.before.value_or(-1);
  }
}

// ---- usage ----------------------------------------------------------------------------------

TEST_F(Investigation, AUsageServiceNeedsTheKeyListOfZelkoCloud) {
  // The name comes from the key list and the id from /zelko/kms/app-key-id, both stored in SetUp.
  EXPECT_EQ(usage_service()->kms_keys(), (std::vector<KmsKey>{{key_, "app"}}));

  // A second account in which the fixture's SetUp has stored nothing, so the key list is absent.
  Services bare;
  const auto config = bare.config();
  const auto audit = std::make_shared<AuditService>(bare.audit(), config, bare.kms(), bare.cache("audit"));
  // The constructor itself has to throw. Catching by hand instead of using EXPECT_THROW lets the
  // message be checked, which names the absent parameter.
  try {
    UsageTrackingService(bare.usage(), audit, bare.users(), config, bare.kms(), bare.cache("usage"));
    ADD_FAILURE() << "built without the key list";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Required parameter /zelko/kms/all-keys is missing!");
  }
}

TEST_F(Investigation, ParameterActivityInterleavesReadsAndChangesByTime) {
  write("/app/db/pw", 1000, "alice", "first", key_);
  read("/app/db/pw", 2000, "dave");
  write("/app/db/pw", 3000, "bob", "second", key_);
  read("/app/db/pw", 4000, "erin");
  deletion("/app/db/pw", 5000, "carol");
  read("/app/db/pw", 6000, "dave");
  write("/app/db/url", 2500, "dave", "db.internal");
  read("/app/db/url", 7000, "dave");
  const auto usage = usage_service();
  const KmsKey app{key_, "app"};

  // Reduces entries to time, action and user so that a whole list can be compared at once; "-"
  // would show an entry without an action.
  const auto rows = [](const std::vector<UserLog>& logs) {
    std::vector<std::tuple<long long, std::string, std::string>> out;
    for (const auto& l : logs) out.emplace_back(l.time, l.action.value_or("-"), l.user);
    return out;
  };
  using Rows = std::vector<std::tuple<long long, std::string, std::string>>;

  const auto activity = usage->get_parameter_activity("/app/db/pw");
  EXPECT_EQ(rows(activity), (Rows{{1000, PUT, "alice"},
                                  {2000, GET, "dave"},
                                  {3000, PUT, "bob"},
                                  {4000, GET, "erin"},
                                  {5000, DELETE, "carol"},
                                  {6000, GET, "dave"}}));
  // Before hydration only writes carry a key and a value. Reads and deletions have neither until
  // hydrate_user_log() looks up the write that was in force.
  for (const auto& log : activity) {
    EXPECT_EQ(log.parameter, "/app/db/pw");
    const bool write = log.action == PUT;
    EXPECT_EQ(log.key, write ? std::optional<KmsKey>(app) : std::nullopt) << log.time;
    EXPECT_EQ(log.value.has_value(), write) << log.time;
  }

  // One user's entries are merged across parameters and across both tables: the write to
  // /app/db/url at 2500 falls between two reads of /app/db/pw.
  EXPECT_EQ(rows(usage->get_user_activity("dave")),
            (Rows{{2000, GET, "dave"}, {2500, PUT, "dave"}, {6000, GET, "dave"}, {7000, GET, "dave"}}));

  // Hydrated, every entry shows the value in force at its time, decrypted, with its key.
  struct Expect {
    long long time;
    std::optional<std::string> value;
    std::optional<KmsKey> key;
  };
  // The read at 2000 resolves to the write at 1000, and the read at 4000 to the one at 3000. The
  // read at 6000 follows the deletion at 5000 and still shows "second", the last value written.
  const Expect expected[] = {{1000, "first", app},  {2000, "first", app},  {3000, "second", app},
                             {4000, "second", app}, {5000, "second", app}, {6000, "second", app}};
  // Fatal on purpose, since the loop indexes both sequences with the same i.
  ASSERT_EQ(activity.size(), std::size(expected));
  for (std::size_t i = 0; i < activity.size(); ++i) {
    const UserLog hydrated = usage->hydrate_user_log(activity[i]);
    EXPECT_EQ(hydrated.value, expected[i].value) << activity[i].time;
    EXPECT_EQ(hydrated.key, expected[i].key) << activity[i].time;
    EXPECT_EQ(hydrated.time, activity[i].time);
  }
  const auto url_activity = usage->get_parameter_activity("/app/db/url");
  ASSERT_EQ(url_activity.size(), 2U);
  // Entry 0 is the write at 2500 and entry 1 the read at 7000. The write was a plain String, so
  // the read shows its value but no key.
  const UserLog url_read = usage->hydrate_user_log(url_activity[1]);
  EXPECT_EQ(url_read.value, "db.internal");
  EXPECT_EQ(url_read.key, std::nullopt);
}

TEST_F(Investigation, AReadUnderAKeyOutsideTheKeyListShowsTheStoredValue) {
  // A working KMS key that no parameter mentions: the write can be encrypted under it, but the
  // usage service does not know it.
  const std::string unlisted = s_.account.create_kms_key();
  write("/app/db/pw", 1000, "alice", "first", unlisted);
  read("/app/db/pw", 2000, "dave");
  const auto usage = usage_service();
  const auto activity = usage->get_parameter_activity("/app/db/pw");
  ASSERT_EQ(activity.size(), 2U);
  EXPECT_EQ(activity[0].key, std::nullopt);
  const UserLog hydrated = usage->hydrate_user_log(activity[1]);
  EXPECT_EQ(hydrated.key, std::nullopt);
  // Without a listed key there is no decryption, so the read shows the same ciphertext that the
  // audit row holds, and no error is raised.
  EXPECT_EQ(hydrated.value, log_at(*audit_service(), "/app/db/pw", 1000).value);
}

TEST_F(Investigation, UsageLogsListExistingParametersNotReadSinceTheTime) {
  const long long since = 10000;
  read("/app/stale", 5000, "bob");
  read("/app/stale", 7000, "alice");
  read("/app/fresh", 5000, "carol");
  read("/app/fresh", 12000, "dave");
  read("/app/at-time", since, "erin");
  read("/app/late", 15000, "frank");
  read("/app/gone", 3000, "bob");
  read("/zelko/region", 3000, "bob");
  // /app/never has a name but no read, which makes it the never-read case. /app/at-time was read
  // exactly at the limit and is not expected in any result, so only reads strictly before it count
  // as stale.
  for (const char* name : {"/app/stale", "/app/fresh", "/app/at-time", "/app/never", "/app/late"}) {
    s_.account.name_item(name, "ACTIVE", 1000);
  }
  s_.account.name_item("/app/gone", "DELETED", 4000);
  const auto usage = usage_service();

  using Rows = std::vector<std::tuple<std::string, long long, std::string, std::string>>;
  const Rows stale = {{"/app/stale", 7000, "alice", GET}};
  // A parameter without reads is reported with time 0 and these placeholder texts. The filter sees
  // them too, which is why "N/A" finds the row below.
  const Rows never = {{"/app/never", 0, "N/A", "None"}};
  struct Case {
    std::optional<std::string> filter;
    Rows expected;
  };
  const auto rows = [](const std::vector<UsageLog>& logs) {
    Rows out;
    for (const auto& l : logs) out.emplace_back(l.parameter_name, l.last_updated, l.user, l.action);
    return out;
  };
  const Case cases[] = {
      {std::nullopt, {stale[0], never[0]}},
      {"alice", stale},
      // bob read /app/stale, but not last: the parameter's newest read stands for it.
      {"bob", {}},
      // carol's read of /app/fresh is old, but dave has read it since.
      {"carol", {}},
      {"stale", stale},
      {"N/A", never},
      {"/app/", {stale[0], never[0]}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rows(usage->get_usage_logs(since, c.filter)), c.expected) << c.filter.value_or("(no filter)");
  }
  // No read is older than time 0, so /app/stale drops out, while a parameter without any read is
  // listed whatever the limit.
  EXPECT_EQ(rows(usage->get_usage_logs(0, std::nullopt)), never) << "since the beginning: only the never-read";

  // A user's own reads, optionally of names containing a text.
  read("/app/late", 16000, "bob");
  // Unlike the stale list, this one includes /app/gone although its name is DELETED, and
  // /app/stale although alice read it later. The text "/app/" leaves out bob's read of
  // /zelko/region. A vector is compared, so the order, oldest first, counts.
  std::vector<std::pair<std::string, long long>> bobs;
  for (const auto& log : usage->get_user_usage_logs("bob", "/app/"))
    bobs.emplace_back(log.parameter_name, log.last_updated);
  EXPECT_EQ(bobs, (std::vector<std::pair<std::string, long long>>{
                      {"/app/gone", 3000}, {"/app/stale", 5000}, {"/app/late", 16000}}));
}

}  // namespace
}  // namespace zelko::itest
