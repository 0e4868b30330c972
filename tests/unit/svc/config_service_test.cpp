// ConfigService and KmsService over an in-memory Parameter Store, KMS and name table.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <future>
#include <limits>
#include <set>
#include <thread>

#include "fake_cloud.hpp"
#include "svc/config_service.hpp"
#include "svc/kms_service.hpp"
#include "util/validation_error.hpp"
#include "util/value_error.hpp"
#include "util/core_utils.hpp"

namespace zelko::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Checks the answers of the configuration and KMS services together with the number and kind of
// cloud calls behind them. A test seeds the rig's fake table or cloud, builds a service, calls it,
// then often changes the seed to tell a remembered answer from a fresh one. Three clocks matter:
// the rig's memo clock is advanced by hand, its millisecond time is set directly to age the name
// list, and a few tests sleep for real because stored write times must differ. Seeding has to come
// before the call that should see it, and the scan log is read afterwards to tell a full load (0)
// from an incremental one.
constexpr std::int64_t DAY_MS = 86400000;

// Drops order and duplicates, so a check on the cache file does not depend on how the list was
// stored. A null value gives an empty set, and an element that is not text throws.
std::set<std::string> as_set(const json& list) {
  std::set<std::string> out;
  for (const auto& v : list) out.insert(v.get<std::string>());
  return out;
}

// ---- the name list ----------------------------------------------------------------------

TEST(ParameterNames, FirstCallLoadsEverythingActiveThenScansOnlyChangesSinceTheWrite) {
  ServiceRig rig;
  rig.table->set("/app/orders/db", ConfigState::ACTIVE, 100);
  rig.table->set("/app/orders/old", ConfigState::DELETED, 100);
  rig.table->set("/shared/dd", ConfigState::ACTIVE, 200);
  const auto svc = rig.service();

  EXPECT_EQ(svc->get_parameter_names(), (ParameterNames{"/app/orders/db", "/shared/dd"}));
  const auto cache = rig.cache();
  // The pair is the write time in milliseconds and the stored list. The write time is kept because
  // the next scan must start from it.
  const auto [last_write, stored] = cache.get("dev-parameter_names");
  EXPECT_EQ(as_set(stored), (std::set<std::string>{"/app/orders/db", "/shared/dd"}));
  // After a full load the rebuild time and the write time are the same. Later merges move only the
  // write time.
  EXPECT_EQ(cache.last_refresh("dev-parameter_names"), last_write);

  EXPECT_EQ(svc->get_parameter_names(), (ParameterNames{"/app/orders/db", "/shared/dd"}));
  // A scan from 0 asks for everything, and the second call asks only for changes since the first
  // write. The deleted name is absent from the first result although the table still holds it.
  EXPECT_EQ(rig.table->scans(), (std::vector<long long>{0, last_write}));
}

TEST(ParameterNames, CallersArrivingDuringALoadShareItsScanAndItsFault) {
  ServiceRig rig;
  rig.table->set("/app/a", ConfigState::ACTIVE, 100);
  const auto svc = rig.service();
  // This first load fills the cache and accounts for scan number one, so the held scan below is
  // number two.
  ASSERT_EQ(svc->get_parameter_names(), (ParameterNames{"/app/a"}));
  // Nothing asks Zelko Cloud for the local list.
  EXPECT_EQ(*svc->local_parameter_names(), (ParameterNames{"/app/a"}));
  ASSERT_EQ(rig.table->scans().size(), 1U);

  // The largest possible change time makes the name count as changed whatever write time the next
  // scan starts from.
  rig.table->set("/app/b", ConfigState::ACTIVE, std::numeric_limits<long long>::max());
  rig.table->hold();
  std::vector<std::future<ParameterNames>> callers;
  callers.push_back(std::async(std::launch::async, [&] { return svc->get_parameter_names(); }));
  // The first caller's scan must have reached the table before the others start. Otherwise they
  // might not arrive during a load, and the test would show nothing about sharing.
  ASSERT_TRUE(rig.table->wait_for_scans(2));
  for (int i = 0; i < 3; ++i) callers.push_back(std::async(std::launch::async, [&] { return svc->get_parameter_names(); }));
  // The late callers wait for the held scan instead of sending their own.
  EXPECT_FALSE(rig.table->wait_for_scans(3, 500ms));
  rig.table->open();
  // Each future is read, so the caller that sent the scan and the three that waited must all
  // return the merged list.
  for (auto& c : callers) EXPECT_EQ(c.get(), (ParameterNames{"/app/a", "/app/b"}));

  // A fault reaches the caller, and the next load asks again rather than repeating it.
  rig.table->fail();
  // Counted after the failure is switched on but before the failing calls, so the difference is
  // exactly what those two calls sent.
  const auto before = rig.table->scans().size();
  EXPECT_THROW(svc->get_parameter_names(), aws::AwsServiceError);
  EXPECT_THROW(svc->get_parameter_names(), aws::AwsServiceError);
  // Two more scans for two calls: the first fault was not kept and handed to the second caller.
  EXPECT_EQ(rig.table->scans().size(), before + 2);
}

TEST(ParameterNames, ChangesSinceTheLastCallAreMergedIntoResultAndFile) {
  ServiceRig rig;
  rig.table->set("/app/a", ConfigState::ACTIVE, 100);
  rig.table->set("/app/b", ConfigState::ACTIVE, 100);
  const auto svc = rig.service();
  ASSERT_EQ(svc->get_parameter_names(), (ParameterNames{"/app/a", "/app/b"}));
  const auto cache = rig.cache();
  // Read before the table changes, because both the change times and the later comparison are
  // based on it.
  const auto [first_write, unused] = cache.get("dev-parameter_names");
  const auto refreshed = cache.last_refresh("dev-parameter_names");

  // Changed just after that write; the next call's write is later still.
  std::this_thread::sleep_for(5ms);
  // One millisecond after the write puts the change inside the next scan's range, and the pause
  // before it puts the next write after the change. Without the pause the two times could
  // coincide.
  rig.table->set("/app/a", ConfigState::DELETED, first_write + 1);
  rig.table->set("/app/c", ConfigState::ACTIVE, first_write + 1);
  // A single merge has to remove a deleted name and add a new one while keeping /app/b, which the
  // scan does not report as changed.
  EXPECT_EQ(svc->get_parameter_names(), (ParameterNames{"/app/b", "/app/c"}));

  const auto [second_write, stored] = cache.get("dev-parameter_names");
  EXPECT_EQ(as_set(stored), (std::set<std::string>{"/app/b", "/app/c"}));
  EXPECT_GT(second_write, first_write);
  EXPECT_EQ(cache.last_refresh("dev-parameter_names"), refreshed) << "an incremental update is not a rebuild";

  // The next scan starts after the merge, and the result is read back from the file.
  EXPECT_EQ(svc->get_parameter_names(), (ParameterNames{"/app/b", "/app/c"}));
  // Had the scan still started at the first write, the same two changes would be fetched again on
  // each call.
  EXPECT_EQ(rig.table->scans().back(), second_write);
}

TEST(ParameterNames, ListOlderThanSevenDaysIsRebuiltInFull) {
  struct Case {
    std::int64_t age_days;
    bool rebuilt;
  };
  // The cases sit on either side of the limit: 6 days is 518,400,000 ms, below the 604,800,000 ms
  // of seven days, and 8 days is 691,200,000 ms, above it.
  for (const Case c : {Case{6, false}, Case{8, true}}) {
    SCOPED_TRACE(c.age_days);
    // A new rig for each case keeps the list and the shifted time of one case out of the other.
    ServiceRig rig;
    rig.table->set("/app/a", ConfigState::ACTIVE, 100);
    const auto svc = rig.service();
    ASSERT_EQ(svc->get_parameter_names(), (ParameterNames{"/app/a"}));
    // A name the table no longer knows survives increments but not a rebuild.
    rig.cache().append("dev-parameter_names", json::array({"/app/stale"}));
    // Read after the append, so it is the write time the incremental case must hand to its scan.
    const auto [last_write, unused] = rig.cache().get("dev-parameter_names");

    *rig.now_ms = CoreUtils::millis_since_epoch() + c.age_days * DAY_MS;
    const auto names = svc->get_parameter_names();
    if (c.rebuilt) {
      EXPECT_EQ(names, (ParameterNames{"/app/a"}));
      // Start time 0 is the mark of a full load. The file must be replaced as well, or the stale
      // name would return with the next merge.
      EXPECT_EQ(rig.table->scans().back(), 0);
      EXPECT_EQ(as_set(rig.cache().get_val("dev-parameter_names")), (std::set<std::string>{"/app/a"}));
    } else {
      // An incremental scan reports only changes, so a name the table has never held is never
      // reported as deleted and stays.
      EXPECT_EQ(names, (ParameterNames{"/app/a", "/app/stale"}));
      EXPECT_EQ(rig.table->scans().back(), last_write);
    }
  }
}

TEST(ParameterNames, AnotherWriterOfTheCacheFileIsSeenOnTheNextCall) {
  ServiceRig rig;
  rig.table->set("/app/a", ConfigState::ACTIVE, 100);
  const auto svc = rig.service();
  ASSERT_EQ(svc->get_parameter_names(), (ParameterNames{"/app/a"}));
  // The repeated call goes through the stored list rather than the first load, so what the process
  // has read from the file is in place before the file is swapped.
  ASSERT_EQ(svc->get_parameter_names(), (ParameterNames{"/app/a"}));

  // Another process replaces the file behind this process's back (no in-process write
  // that would tell the cache to forget what it read).
  const auto path = rig.cache().path();
  json map = json::parse(std::ifstream(path));
  // Only the list is replaced and the stored times stay, so the next call is still incremental.
  // The table does not know /app/other, so it can come only from the file.
  map["dev-parameter_names"]["cache"] = json::array({"/app/a", "/app/other"});
  {
    // The inner block closes the stream, which flushes it, before the rename. Renaming earlier
    // could put a partly written file in place.
    std::ofstream out(path.string() + ".tmp");
    out << map.dump();
  }
  std::filesystem::rename(path.string() + ".tmp", path);

  EXPECT_EQ(svc->get_parameter_names(), (ParameterNames{"/app/a", "/app/other"}));
}

TEST(ParameterNames, ConcurrentCallersAllGetTheWholeList) {
  ServiceRig rig;
  ParameterNames expected;
  for (int i = 0; i < 200; ++i) {
    // Starting at 1000 keeps the numbers four digits wide, so text order equals numeric order and
    // the expected list is already sorted. With plain numbers p10 would sort before p2.
    expected.push_back("/app/p" + std::to_string(1000 + i));
    rig.table->set(expected.back(), ConfigState::ACTIVE, 100);
  }
  const auto svc = rig.service();
  // The threads count mismatches here and the main thread asserts once after joining them. There
  // is no load beforehand, so the first calls of the eight threads also compete for the initial
  // one.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (svc->get_parameter_names() != expected) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // The file is checked too, since overlapping writers could leave a shortened list behind even
  // when the returned lists were right.
  EXPECT_EQ(as_set(rig.cache().get_val("dev-parameter_names")).size(), 200U);
}

TEST(ParameterNames, EnvironmentsKeepSeparateListsInOneFile) {
  ServiceRig rig;
  rig.table->set("/app/a", ConfigState::ACTIVE, 100);
  const auto svc = rig.service();
  // Called only for its side effect of writing the dev list into the cache file.
  svc->get_parameter_names();
  EXPECT_EQ(svc->name_cache_key(), "dev-parameter_names");
  // The environment is part of the key, so the dev write leaves no qa entry, and an absent key
  // reads as null.
  EXPECT_TRUE(rig.cache().get_val("qa-parameter_names").is_null());
}

TEST(ParameterNames, RootNamespacesAndFilter) {
  ServiceRig rig;
  for (const char* n : {"/shared/z", "/app/a/x", "/app/b/y", "/infra"}) rig.table->set(n, ConfigState::ACTIVE, 100);
  const auto svc = rig.service();
  // A root is the first path segment with its leading slash. A name with one segment, such as
  // /infra, is its own root, and /app appears once for two names.
  EXPECT_EQ(svc->get_root_namespaces(), (std::vector<std::string>{"/app", "/infra", "/shared"}));
  EXPECT_EQ(svc->get_parameter_names_by_filter("a/"), (ParameterNames{"/app/a/x"}));
  EXPECT_EQ(svc->get_parameter_names_by_filter("/y"), (ParameterNames{"/app/b/y"}));
  // The filter matches anywhere in the name, so "a" also finds the last letter of /infra. The
  // result is sorted although the names were seeded in another order.
  EXPECT_EQ(svc->get_parameter_names_by_filter("a"), (ParameterNames{"/app/a/x", "/app/b/y", "/infra", "/shared/z"}));
}

// ---- single parameters ------------------------------------------------------------------

TEST(ParameterWithDescription, AnswersByCase) {
  ServiceRig rig;
  rig.cloud->put("/app/db", "v1", "String", std::nullopt, "old");
  // A second put under the same name adds a newer version, whose value and description are the
  // ones expected back.
  rig.cloud->put("/app/db", "v2", "String", std::nullopt, "the db");
  rig.cloud->refuse("/app/denied-key", "AccessDeniedException",
                    "The ciphertext refers to a customer master key that you are not allowed to access.");
  // The error code is the same as for the key refusal above. Only the message text separates a
  // value that cannot be decrypted from a parameter that may not be read.
  rig.cloud->refuse("/app/denied", "AccessDeniedException", "User is not authorized to perform ssm:GetParameterHistory");
  rig.cloud->refuse("/app/bad", "ValidationException", "bad name");
  const auto svc = rig.service();

  using Pair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  EXPECT_EQ(svc->get_parameter_with_description("/app/db"), std::optional<Pair>(Pair{"v2", "the db"}));
  // A missing parameter gives a pair of two empty values, while a refused read gives no pair at
  // all. Callers can tell "not there" from "could not look".
  EXPECT_EQ(svc->get_parameter_with_description("/app/missing"), std::optional<Pair>(Pair{std::nullopt, std::nullopt}));
  EXPECT_EQ(svc->get_parameter_with_description("/app/denied"), std::nullopt);
  EXPECT_EQ(svc->get_parameter_with_description("/app/bad"), std::nullopt);
  // Caught by hand because the message is checked as well: it must keep both the service's text
  // and its error code.
  try {
    svc->get_parameter_with_description("/app/denied-key");
    ADD_FAILURE() << "no ParameterUndecryptable";
  } catch (const ParameterUndecryptable& e) {
    EXPECT_NE(std::string(e.what()).find("The ciphertext refers to a customer master key"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("AccessDeniedException"), std::string::npos) << e.what();
  }
}

TEST(ZelPage, TheParameterAndItsReplicationAreAskedForTogether) {
  ServiceRig rig;
  rig.cloud->put("/app/orders/db-host", "db.internal");
  // The hook below runs on several threads and captures these by reference, so the set and the
  // flag are guarded by this lock.
  std::mutex lock;
  std::condition_variable arrived;
  std::set<std::string> seen;
  bool together = false;
  // The parameter's read waits for both replication lookups: one after another, they never come.
  rig.cloud->before_answer = [&](const std::string& operation) {
    std::unique_lock g(lock);
    // Recorded before any waiting, so each operation announces itself even if it arrives before
    // the history read does.
    seen.insert(operation);
    arrived.notify_all();
    if (operation == "GetParameterHistory") {
      // Waiting releases the lock, which lets the lookups enter the hook and record themselves. If
      // they are sent only after this read, the wait ends after five seconds with false, and the
      // test fails instead of hanging.
      together = arrived.wait_for(g, std::chrono::seconds(5), [&] { return seen.count("Scan") && seen.count("Query"); });
    }
  };
  const Zel zel = rig.service()->get_zel("/app/orders/db-host", 0);
  EXPECT_TRUE(together);
  EXPECT_EQ(zel.value, "db.internal");
  EXPECT_EQ(zel.is_repl_source, false);
  EXPECT_EQ(zel.is_repl_dest, false);

  // A parameter that cannot be read fails as before, whatever the lookups beside it did.
  rig.cloud->before_answer = nullptr;
  rig.cloud->refuse("/app/orders/secret", "AccessDeniedException", "not yours");
  EXPECT_THROW(rig.service()->get_zel("/app/orders/secret", 0), aws::AwsServiceError);
}

TEST(IsEncrypted, AnswersByCase) {
  ServiceRig rig;
  rig.cloud->put("/app/secret", "s", "SecureString", "key-app");
  rig.cloud->put("/app/plain", "p");
  rig.cloud->refuse("/app/denied-key", "AccessDeniedException", "The ciphertext refers to a key you may not use.");
  rig.cloud->refuse("/app/bad", "ValidationException", "bad");
  const auto svc = rig.service();
  // Four outcomes are told apart: a SecureString is encrypted, while a plain or missing parameter
  // is not. A refusal that mentions the ciphertext counts as encrypted, since only an encrypted
  // value needs a key. Other failures give no answer.
  EXPECT_EQ(svc->is_encrypted("/app/secret"), true);
  EXPECT_EQ(svc->is_encrypted("/app/plain"), false);
  EXPECT_EQ(svc->is_encrypted("/app/missing"), false);
  EXPECT_EQ(svc->is_encrypted("/app/denied-key"), true);
  EXPECT_EQ(svc->is_encrypted("/app/bad"), std::nullopt);
}

TEST(Memos, IsEncryptedIsRememberedForThirtySeconds) {
  ServiceRig rig;
  rig.cloud->put("/app/x", "p");
  const auto svc = rig.service();
  ASSERT_EQ(svc->is_encrypted("/app/x"), false);
  rig.cloud->put("/app/x", "s", "SecureString", "key-app");

  // At 29 seconds the old answer still stands although the parameter is now a SecureString, and
  // the call count stays at one.
  rig.clock.advance(29s);
  EXPECT_EQ(svc->is_encrypted("/app/x"), false);
  EXPECT_EQ(rig.cloud->calls("GetParameterHistory", "/app/x"), 1U);
  // 29 + 2 = 31 seconds is past the limit of 30, so the next question goes to the cloud again.
  rig.clock.advance(2s);
  EXPECT_EQ(svc->is_encrypted("/app/x"), true);
  EXPECT_EQ(rig.cloud->calls("GetParameterHistory", "/app/x"), 2U);
}

TEST(Memos, FailedReadsAreNotRemembered) {
  ServiceRig rig;
  rig.cloud->refuse("/app/x", "ValidationException", "bad");
  const auto svc = rig.service();
  ASSERT_EQ(svc->is_encrypted("/app/x"), std::nullopt);
  // The memo clock is not moved from here on, so a remembered failure would still be returned
  // below.
  rig.cloud->allow("/app/x");
  rig.cloud->put("/app/x", "s", "SecureString", "key-app");
  EXPECT_EQ(svc->is_encrypted("/app/x"), true);

  // A thrown failure: the key list is missing, then installed; no time passes.
  EXPECT_THROW(svc->get_all_encryption_keys(), ValueError);
  // Two parameters are needed: the list of aliases and, for each alias, the id of its key.
  rig.cloud->put(ALL_KEYS_PARAMETER, R"(["app"])");
  rig.cloud->put("/zelko/kms/app-key-id", "key-app");
  EXPECT_EQ(svc->get_all_encryption_keys(), (std::vector<KmsKey>{{"key-app", "app"}}));
}

TEST(Memos, ClearMemosForgetsEverything) {
  ServiceRig rig;
  rig.cloud->put("/app/x", "p");
  rig.cloud->put(REGIONS_PARAMETER, R"(["us-east-1"])");
  const auto svc = rig.service();
  ASSERT_EQ(svc->is_encrypted("/app/x"), false);
  ASSERT_EQ(svc->get_all_regions(), (std::vector<std::string>{"us-east-1"}));
  rig.cloud->put("/app/x", "s", "SecureString", "key-app");
  rig.cloud->put(REGIONS_PARAMETER, R"(["us-east-1", "us-west-2"])");

  // No time passes before this call, so the new answers cannot be due to memos running out.
  svc->clear_memos();
  EXPECT_EQ(svc->is_encrypted("/app/x"), true);
  EXPECT_EQ(svc->get_all_regions(), (std::vector<std::string>{"us-east-1", "us-west-2"}));
}

TEST(Memos, HoldTheMostRecentlyUsed256Entries) {
  ServiceRig rig;
  const auto svc = rig.service();
  // The bound is inclusive: p0 to p256 are 257 entries, one more than fits, so storing p256 drops
  // p0.
  for (int i = 0; i <= 256; ++i) svc->is_encrypted("/app/p" + std::to_string(i));
  svc->is_encrypted("/app/p256");
  svc->is_encrypted("/app/p1");
  // p0 has to be asked last. Its reload needs room and drops the least recently used entry, which
  // by now is p2. Asked before p1, it would have dropped p1 and changed that count.
  svc->is_encrypted("/app/p0");
  EXPECT_EQ(rig.cloud->calls("GetParameterHistory", "/app/p256"), 1U);
  EXPECT_EQ(rig.cloud->calls("GetParameterHistory", "/app/p1"), 1U);
  EXPECT_EQ(rig.cloud->calls("GetParameterHistory", "/app/p0"), 2U) << "the least recently used entry was dropped";
}

TEST(Memos, ObjectsDoNotShareAnswers) {
  ServiceRig rig;
  rig.cloud->put("/app/x", "p");
  const auto one = rig.service("one");
  const auto two = rig.service("two");
  ASSERT_EQ(one->is_encrypted("/app/x"), false);
  rig.cloud->put("/app/x", "s", "SecureString", "key-app");
  // The second object has no answer yet and sees the new value, while the first keeps its own. A
  // shared memo would make both say false.
  EXPECT_EQ(two->is_encrypted("/app/x"), true);
  EXPECT_EQ(one->is_encrypted("/app/x"), false);
}

// ---- keys and regions -------------------------------------------------------------------

TEST(EncryptionKeys, OnePerAliasInOrderWithIdsCachedLocally) {
  ServiceRig rig;
  rig.cloud->put(ALL_KEYS_PARAMETER, R"(["app","dba"])");
  rig.cloud->put("/zelko/kms/app-key-id", "id-app");
  rig.cloud->put("/zelko/kms/dba-key-id", "id-dba");
  const auto svc = rig.service();
  EXPECT_EQ(svc->get_all_encryption_keys(), (std::vector<KmsKey>{{"id-app", "app"}, {"id-dba", "dba"}}));
  // The local key is made of the alias and the environment, here dba and dev, so ids of different
  // environments do not collide.
  EXPECT_EQ(rig.cache().get_val("kms-dba-dev"), "id-dba");

  // Memoised for 30 s; then the list is read again but the ids come from the local cache.
  rig.cloud->put(ALL_KEYS_PARAMETER, R"(["dba"])");
  rig.clock.advance(29s);
  EXPECT_EQ(svc->get_all_encryption_keys().size(), 2U);
  rig.clock.advance(2s);
  EXPECT_EQ(svc->get_all_encryption_keys(), (std::vector<KmsKey>{{"id-dba", "dba"}}));
  // The alias list was read twice but the id of dba only once, because the file still held it
  // after the memo ran out.
  EXPECT_EQ(rig.cloud->calls("GetParameter", "/zelko/kms/dba-key-id"), 1U);
  EXPECT_EQ(rig.cloud->calls("GetParameter", ALL_KEYS_PARAMETER), 2U);
}

TEST(EncryptionKeys, MissingOrInvalidKeyList) {
  ServiceRig rig;
  const auto svc = rig.service();
  EXPECT_EQ(value_error_of([&] { svc->get_all_encryption_keys(); }), "Required parameter /zelko/kms/all-keys is missing!");
  // Bare text is not JSON, so this takes the invalid-value path. It is seen at once because the
  // missing-parameter failure before it was not remembered.
  rig.cloud->put(ALL_KEYS_PARAMETER, "app");
  EXPECT_EQ(value_error_of([&] { svc->get_all_encryption_keys(); }),
            "Invalid value found at path: /zelko/kms/all-keys. It must be a valid json List[str]");
}

TEST(KmsKeyId, MissingIdIsNotCachedAndIsLookedUpAgain) {
  ServiceRig rig;
  const auto svc = rig.service();
  EXPECT_EQ(value_error_of([&] { svc->get_kms_key_id("app"); }), "Required parameter /zelko/kms/app-key-id is missing!");
  // Storing an empty id here would hide the parameter once it is installed.
  EXPECT_TRUE(rig.cache().get_val("kms-app-dev").is_null());
  rig.cloud->put("/zelko/kms/app-key-id", "id-app");
  EXPECT_EQ(svc->get_kms_key_id("app"), "id-app");
  // Another service object of the environment reads the id from the file.
  EXPECT_EQ(rig.service()->get_kms_key_id("app"), "id-app");
  // One call found nothing and one found the id. The third question, from a new service object,
  // was answered by the file.
  EXPECT_EQ(rig.cloud->calls("GetParameter", "/zelko/kms/app-key-id"), 2U);
}

TEST(Regions, TheJsonListOfTheRegionsParameter) {
  ServiceRig rig;
  const auto svc = rig.service();
  EXPECT_EQ(value_error_of([&] { svc->get_all_regions(); }), "Required parameter /zelko/regions is missing!");
  // Installed without moving the clock, so the earlier failure must not have been remembered.
  rig.cloud->put(REGIONS_PARAMETER, R"(["us-east-1", "us-west-2"])");
  EXPECT_EQ(svc->get_all_regions(), (std::vector<std::string>{"us-east-1", "us-west-2"}));
}

TEST(ZelWithCache, ServedFromTheFileWhileYoungerThanTheMaximumAge) {
  ServiceRig rig;
  rig.cloud->put(UTILITY_ACCOUNT_PARAMETER, "555566667777");
  const auto svc = rig.service();
  EXPECT_EQ(svc->get_zel_with_cache(UTILITY_ACCOUNT_PARAMETER).value, "555566667777");
  rig.cloud->put(UTILITY_ACCOUNT_PARAMETER, "999988887777");
  const Zel cached = svc->get_zel_with_cache(UTILITY_ACCOUNT_PARAMETER);
  EXPECT_EQ(cached.value, "555566667777");
  // The name must be filled in on the cached path too, not only when the parameter is fetched.
  EXPECT_EQ(cached.name, UTILITY_ACCOUNT_PARAMETER);
  EXPECT_EQ(rig.cloud->calls("GetParameter", UTILITY_ACCOUNT_PARAMETER), 1U);

  // Real time has to pass here: after 3 ms the entry is older than the maximum age of 1 given
  // below, so the parameter is fetched again.
  std::this_thread::sleep_for(3ms);
  EXPECT_EQ(svc->get_zel_with_cache(UTILITY_ACCOUNT_PARAMETER, 1).value, "999988887777");
  EXPECT_THROW(svc->get_zel_with_cache("/zelko/missing"), ZelkoValidationError);
}

// ---- KMS ----------------------------------------------------------------------------------

TEST(KmsService, ReadsAccountAndRegionOnceWhenNeededAndDecryptsUnderTheParameterArn) {
  ServiceRig rig;
  rig.cloud->put(ACCOUNT_ID_PARAMETER, "222233334444");
  rig.cloud->put(REGION_PARAMETER, "us-west-2");
  // The blob opens only with this encryption context. The ARN is built from region, account and
  // name, and the name's leading slash directly follows "parameter".
  rig.cloud->ciphertext("blob-1", {{"PARAMETER_ARN", "arn:aws:ssm:us-west-2:222233334444:parameter/app/db/pw"}},
                        "hunter2");
  const KmsService kms(KmsDao(aws::KmsClient(rig.session)), rig.ssm());
  // Nothing is read until something needs the account: most commands decrypt nothing.
  EXPECT_EQ(rig.cloud->calls("GetParameter"), 0U);
  // Copied before anything is read, so the final call count shows whether the copy and the
  // original share what they load.
  const KmsService copy = kms;
  EXPECT_EQ(copy.account_id(), "222233334444");
  EXPECT_EQ(kms.region(), "us-west-2");

  const std::string blob = aws::base64_encode("blob-1");
  EXPECT_EQ(kms.decrypt_parameter("/app/db/pw", blob), "hunter2");
  EXPECT_EQ(kms.safe_decrypt_parameter("/app/db/pw", blob), "hunter2");
  // Another parameter's ARN does not open it; neither does text that is not ciphertext.
  EXPECT_THROW(kms.decrypt_parameter("/app/db/other", blob), aws::AwsServiceError);
  // The tolerant form returns its input unchanged when decryption fails, so the caller gets the
  // base64 text back rather than an error.
  EXPECT_EQ(kms.safe_decrypt_parameter("/app/db/other", blob), blob);
  EXPECT_EQ(kms.safe_decrypt_parameter("/app/db/pw", std::string("plain text!")), "plain text!");
  EXPECT_EQ(kms.safe_decrypt_parameter("/app/db/pw", std::nullopt), std::nullopt);
  // One read for the account and one for the region, across both objects and all the decryptions.
  EXPECT_EQ(rig.cloud->calls("GetParameter"), 2U);
}

TEST(KmsService, WithoutAccountParametersNothingCanBeDecrypted) {
  ServiceRig rig;
  const KmsService kms(KmsDao(aws::KmsClient(rig.session)), rig.ssm());
  EXPECT_EQ(kms.account_id(), std::nullopt);
  // The failure names the parameter and both possible causes, since either missing value prevents
  // building the ARN.
  EXPECT_EQ(value_error_of([&] { kms.decrypt_parameter("/app/x", aws::base64_encode("blob")); }),
            "Cannot build the ARN of /app/x: /zelko/account_id or /zelko/region is missing.");
  EXPECT_EQ(kms.safe_decrypt_parameter("/app/x", std::string("abc")), "abc");
  // The ARN is needed before KMS is asked, so neither call got as far as a Decrypt request.
  EXPECT_EQ(rig.cloud->calls("Decrypt"), 0U);
}

TEST(ConfigServiceDecrypt, FallsBackToTheStoredText) {
  ServiceRig rig;
  // This test puts no account or region parameter, so the service must arrive at this ARN from
  // what the rig gives it.
  rig.cloud->ciphertext("blob-2", {{"PARAMETER_ARN", "arn:aws:ssm:us-east-1:222233334444:parameter/app/k"}}, "plain");
  const auto svc = rig.service();
  EXPECT_EQ(svc->decrypt("/app/k", aws::base64_encode("blob-2")), "plain");
  // Values stored as plain text also pass through here, so a failed decryption has to hand back
  // the text itself.
  EXPECT_EQ(svc->decrypt("/app/k", std::string("garbage")), "garbage");
}

}  // namespace
}  // namespace zelko::test
