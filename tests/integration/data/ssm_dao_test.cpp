// SsmDao and ZelService against the emulator: every operation, paging past one page, the
// not-found paths, what a write stores, and version lookups deep in a long history.
// (The emulator answers DescribeParameters 10 entries at a time whatever MaxResults asks.)

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "data/ssm_dao.hpp"
#include "data/zel_service.hpp"
#include "recording_transport.hpp"
#include "util/validation_error.hpp"

namespace zelko::itest {
namespace {

using nlohmann::json;

// The recorder must be declared before the DAO, because the DAO's client is built with it. Each
// test makes its own Fixture, so recorded calls are not shared between tests.
struct Fixture {
  std::shared_ptr<RecordingTransport> recorder = std::make_shared<RecordingTransport>();
  SsmDao dao{recorded_ssm(recorder)};
  std::string root = "/" + unique("dao");
};

std::string name_of(const json& p) { return p.at("Name").get<std::string>(); }

// The metadata map of one parameter as DescribeParameters lists it.
json describe_one(const SsmDao& dao, const std::string& name) {
  // The parent path is listed one level deep and searched for the full name: /x/svc/k7 lists
  // /x/svc. The name therefore needs a slash after its first one. These listings are recorded too,
  // so call this after counting DescribeParameters calls, not before.
  const auto slash = name.rfind('/');
  for (const auto& p : dao.get_all_parameters({name.substr(0, slash)}, "OneLevel")) {
    if (name_of(p) == name) return p;
  }
  // An absent name gives a null json, which callers can tell from metadata with is_object().
  return json();
}

TEST(SsmDaoItest, ValuesInBatchesOfTenInOrder) {
  Fixture f;
  std::vector<std::string> names;
  std::set<std::string> unknown;
  for (int i = 0; i < 25; ++i) {
    const std::string n = f.root + "/p" + std::to_string(i);
    names.push_back(n);
    // One name in each batch of ten is never written but stays in the request list, so every call
    // has to cope with an unknown name.
    if (i == 4 || i == 13 || i == 24) {
      unknown.insert(n);
      continue;
    }
    // Even indexes are SecureStrings and odd ones Strings, so a single batch mixes both types.
    f.dao.set_parameter(n, "value-" + std::to_string(i), std::nullopt, i % 2 == 0 ? "SecureString" : "String");
  }
  // Dropping the calls made by the writes leaves only those of the lookup to be counted.
  f.recorder->clear();

  auto found = f.dao.get_parameter_values(names, true);

  auto calls = f.recorder->calls("GetParameters");
  ASSERT_EQ(calls.size(), 3U);
  // The 25 names must go out as 10, 10 and 5 in the order given, unknown ones included.
  EXPECT_EQ(calls[0].body["Names"], json(std::vector<std::string>(names.begin(), names.begin() + 10)));
  EXPECT_EQ(calls[1].body["Names"], json(std::vector<std::string>(names.begin() + 10, names.begin() + 20)));
  EXPECT_EQ(calls[2].body["Names"], json(std::vector<std::string>(names.begin() + 20, names.end())));
  // 25 names less the 3 unknown ones. This is an ASSERT because the loop below indexes found up to
  // that size.
  ASSERT_EQ(found.size(), 22U);
  // Found parameters come batch by batch (the order inside a batch is the service's).
  std::size_t at = 0;
  // The position runs on across batches, which hold 9, 9 and 4 found names. Comparing a set per
  // batch fixes the order of batches without fixing the order inside one.
  for (int first : {0, 10, 20}) {
    std::set<std::string> expected;
    for (int i = first; i < std::min(first + 10, 25); ++i)
      if (!unknown.count(names[i])) expected.insert(names[i]);
    std::set<std::string> got;
    for (std::size_t k = 0; k < expected.size(); ++k, ++at) {
      got.insert(name_of(found[at]));
      // The digits after the last p are the index, so /p12 must hold value-12. Searching from the
      // end keeps a p in the root from mattering.
      const std::string index = name_of(found[at]).substr(name_of(found[at]).rfind('p') + 1);
      EXPECT_EQ(found[at]["Value"], "value-" + index);  // SecureStrings decrypted
    }
    EXPECT_EQ(got, expected);
  }

  // Without the second argument nothing is decrypted, so the value of a SecureString is not its
  // plain text.
  auto encrypted = f.dao.get_parameter_values({names[0]});
  ASSERT_EQ(encrypted.size(), 1U);
  EXPECT_EQ(encrypted[0]["Type"], "SecureString");
  EXPECT_NE(encrypted[0]["Value"], "value-0");
}

TEST(SsmDaoItest, ListingPagesPastOnePage) {
  Fixture f;
  std::set<std::string> direct;
  std::set<std::string> all;
  for (int i = 0; i < 23; ++i) {
    const std::string n = f.root + "/svc/k" + std::to_string(i);
    f.dao.set_parameter(n, "v", "d" + std::to_string(i));
    direct.insert(n);
    all.insert(n);
  }
  for (int i = 0; i < 4; ++i) {
    const std::string n = f.root + "/svc/deeper/k" + std::to_string(i);
    // The deeper names are given a key id, so the recursive listing covers encrypted parameters
    // beside plain ones.
    f.dao.set_parameter(n, "v", std::nullopt, std::nullopt, "alias/aws/ssm");
    all.insert(n);
  }
  f.recorder->clear();

  auto recursive = f.dao.get_all_parameters({f.root + "/svc"});
  std::set<std::string> got;
  for (const auto& p : recursive) got.insert(name_of(p));
  EXPECT_EQ(got, all);
  // A name repeated across pages would be lost in the set, so the count is checked too.
  EXPECT_EQ(recursive.size(), all.size());
  auto calls = f.recorder->calls("DescribeParameters");
  EXPECT_EQ(calls.size(), 3U);  // 27 names, 10 per page
  // Each request asks for 50 but gets at most 10, so a short page must not be taken for the last
  // one.
  for (auto& c : calls) EXPECT_EQ(c.body["MaxResults"], 50);

  got.clear();
  for (const auto& p : f.dao.get_all_parameters({f.root + "/svc"}, "OneLevel")) got.insert(name_of(p));
  EXPECT_EQ(got, direct);

  json meta = describe_one(f.dao, f.root + "/svc/k7");
  EXPECT_EQ(meta["Type"], "String");
  EXPECT_EQ(meta["Description"], "d7");
  EXPECT_EQ(meta["Version"], 1);
  EXPECT_TRUE(meta.contains("LastModifiedDate"));

  // A path with nothing below it gives an empty list, not an error.
  EXPECT_TRUE(f.dao.get_all_parameters({f.root + "/nothing-here"}).empty());
}

TEST(SsmDaoItest, SetParameterStoresWhatItWasGiven) {
  Fixture f;
  // In the expected columns a null means that the service reports no such field.
  struct Case {
    const char* label;
    std::optional<std::string> description, type, key_id;
    json type_expected, description_expected, key_expected;
  };
  const std::vector<Case> cases = {
      {"defaults", std::nullopt, std::nullopt, std::nullopt, "String", nullptr, nullptr},
      {"key id makes a SecureString", "with key", std::nullopt, "alias/orders", "SecureString", "with key",
       "alias/orders"},
      {"explicit SecureString", "d", "SecureString", std::nullopt, "SecureString", "d", "alias/aws/ssm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has a new name, so the version is exactly 2 after its two writes.
    const std::string name = f.root + "/" + unique("set");
    f.dao.set_parameter(name, "v1", c.description, c.type, c.key_id);
    // Always overwrites: a second write is a new version, not ParameterAlreadyExists.
    f.dao.set_parameter(name, "v2", c.description, c.type, c.key_id);
    json meta = describe_one(f.dao, name);
    ASSERT_TRUE(meta.is_object());
    EXPECT_EQ(meta["Type"], c.type_expected);
    // value() gives a null for an absent key, which then equals the null in the table.
    EXPECT_EQ(meta.value("Description", json()), c.description_expected);
    EXPECT_EQ(meta.value("KeyId", json()), c.key_expected);
    EXPECT_EQ(meta["Version"], 2);
    EXPECT_EQ(meta["Tier"], "Intelligent-Tiering");
    EXPECT_EQ(f.dao.get_parameter(name), "v2");
  }

  const std::string expiring = f.root + "/expiring";
  const json policy = json::array(
      {{{"Type", "Expiration"}, {"Version", "1.0"}, {"Attributes", {{"Timestamp", "2099-01-01T00:00:00.000Z"}}}}});
  f.dao.set_parameter(expiring, "soon", std::nullopt, std::nullopt, std::nullopt, policy);
  // The last PutParameter call is the one with the policy. Policies travel as JSON text inside a
  // string, so the text is parsed first and its spacing and key order don't matter.
  auto put = f.recorder->calls("PutParameter").back();
  EXPECT_EQ(json::parse(put.body["Policies"].get<std::string>()), policy);
  json meta = describe_one(f.dao, expiring);
  ASSERT_TRUE(meta.contains("Policies"));
  EXPECT_EQ(meta["Policies"].size(), 1U);
}

TEST(SsmDaoItest, ReadsAndNotFound) {
  Fixture f;
  const std::string secure = f.root + "/secure";
  f.dao.set_parameter(secure, "s3cret", "the secret", "SecureString");
  EXPECT_EQ(f.dao.get_parameter(secure), "s3cret");
  const auto cipher = f.dao.get_parameter_encrypted(secure);
  ASSERT_TRUE(cipher.has_value());
  EXPECT_NE(*cipher, "s3cret");
  EXPECT_EQ(f.dao.get_description(secure), "the secret");
  EXPECT_EQ(f.dao.get_parameter_with_description(secure),
            std::make_pair(std::optional<std::string>("s3cret"), std::optional<std::string>("the secret")));

  const std::string missing = f.root + "/missing";
  EXPECT_EQ(f.dao.get_parameter(missing), std::nullopt);
  EXPECT_EQ(f.dao.get_parameter_encrypted(missing), std::nullopt);
  EXPECT_EQ(f.dao.get_parameter_encrypted_by_version(missing, 1), std::nullopt);
  EXPECT_EQ(f.dao.get_description(missing), std::nullopt);
  // Version 0 asks for the newest. A missing parameter gives an empty object and false, not an
  // exception.
  EXPECT_EQ(f.dao.get_parameter_details(missing, 0), std::make_pair(json::object(), false));

  const std::string plain = f.root + "/plain";
  for (const char* v : {"one", "two", "three"}) f.dao.set_parameter(plain, v);
  EXPECT_EQ(f.dao.get_parameter_encrypted_by_version(plain, 2), "two");
  // Three versions exist, so 4 is the first number past the end and must read as not found.
  EXPECT_EQ(f.dao.get_parameter_encrypted_by_version(plain, 4), std::nullopt);
  // The secure parameter was written once, so version 1 and the current read must give the same
  // ciphertext.
  EXPECT_EQ(f.dao.get_parameter_encrypted_by_version(secure, 1), cipher);
  // No description given: the newest version has none.
  EXPECT_EQ(f.dao.get_description(plain), std::nullopt);
}

TEST(SsmDaoItest, DeleteThenNotFound) {
  Fixture f;
  const std::string name = f.root + "/gone";
  f.dao.set_parameter(name, "v");
  f.dao.delete_parameter(name);
  EXPECT_EQ(f.dao.get_parameter(name), std::nullopt);
  // The try block lets the error code be checked, which EXPECT_THROW alone would not. FAIL covers
  // a second delete that goes through silently.
  try {
    f.dao.delete_parameter(name);
    FAIL() << "deleted twice";
  } catch (const aws::AwsServiceError& e) {
    EXPECT_EQ(e.code(), "ParameterNotFound");
  }
}

TEST(SsmDaoItest, DetailsFindVersionsOnEveryHistoryPage) {
  Fixture f;
  const std::string name = f.root + "/long-history";
  // More versions than one GetParameterHistory page (50).
  constexpr int versions = 55;
  for (int v = 1; v <= versions; ++v) f.dao.set_parameter(name, "value-" + std::to_string(v), "desc-" + std::to_string(v));
  f.recorder->clear();

  auto [v3, v3_latest] = f.dao.get_parameter_details(name, 3);
  // The 55 versions fill one page of 50 and leave 5 for a second, and the lookup of version 3
  // reads both.
  EXPECT_EQ(f.recorder->calls("GetParameterHistory").size(), 2U);
  EXPECT_EQ(v3["Version"], 3);
  EXPECT_EQ(v3["Value"], "value-3");
  EXPECT_FALSE(v3_latest);

  struct Case {
    long long target;
    json version;
    bool latest;
  };
  // 0 stands for the newest version and must match an explicit 55, latest flag included. 1 and 51
  // lie on either side of the page boundary.
  for (const Case& c : std::vector<Case>{{0, 55, true}, {55, 55, true}, {1, 1, false}, {51, 51, false}}) {
    SCOPED_TRACE(c.target);
    auto [entry, latest] = f.dao.get_parameter_details(name, c.target);
    EXPECT_EQ(entry["Version"], c.version);
    // dump() turns the number into its digits, so version 51 expects "value-51".
    EXPECT_EQ(entry["Value"], "value-" + c.version.dump());
    EXPECT_EQ(latest, c.latest);
  }
  // One past the newest version is treated like a missing parameter.
  EXPECT_EQ(f.dao.get_parameter_details(name, 56), std::make_pair(json::object(), false));
  EXPECT_EQ(f.dao.get_description(name), "desc-55");

  const ZelService service(f.dao);
  // The service passes the version on to the history lookup; the Zel then holds it as a string.
  const Zel old = service.get(name, 2);
  EXPECT_EQ(old.value, "value-2");
  EXPECT_EQ(old.version, "2");
  EXPECT_EQ(old.is_latest_version, false);
}

TEST(SsmDaoItest, FastNamesOverADeepTree) {
  Fixture f;
  // The tree has 38 names: these two and 3 x 2 x 6 under /deep. /a holds both a parameter of its
  // own and subtrees, so a listing must not stop at either.
  std::set<std::string> names{f.root + "/top", f.root + "/a/leaf"};
  for (const char* a : {"a", "b", "c"})
    for (const char* x : {"x", "y"})
      for (int k = 0; k < 6; ++k) names.insert(f.root + "/" + a + "/" + x + "/deep/k" + std::to_string(k));
  for (const auto& n : names) f.dao.set_parameter(n, "v");
  // This name begins with the same characters as the root but is not below it, so a match on the
  // bare prefix would wrongly include it.
  f.dao.set_parameter(f.root + "-sibling/not-below", "v");
  f.recorder->clear();

  EXPECT_EQ(f.dao.get_all_param_names_fast({f.root}), names);

  // Several pages per listing, and each subtree listed from its first page exactly once.
  std::map<std::string, int> starts;
  auto calls = f.recorder->calls("DescribeParameters");
  for (auto& c : calls) {
    // A request without a NextToken opens a listing and later pages carry one, so this counts how
    // often each path is started.
    if (!c.body.contains("NextToken")) ++starts[c.body["ParameterFilters"][0]["Values"][0].get<std::string>()];
  }
  // More calls than starts means that at least one listing went past its first page.
  EXPECT_GT(calls.size(), starts.size());
  // operator[] gives 0 for a path that was never listed, so this fails for a skipped path as well
  // as for a repeated one.
  EXPECT_EQ(starts[f.root], 1);
  EXPECT_EQ(starts[f.root + "/b/y"], 1);
  EXPECT_EQ(starts[f.root + "/c/x/deep"], 1);
  for (const auto& [path, count] : starts) EXPECT_EQ(count, 1) << path;

  std::set<std::string> two;
  // rfind with position 0 tests whether the name starts with the path. The closing slash keeps the
  // match to names below it, and /top and all of /c stay out.
  for (const auto& n : names)
    if (n.rfind(f.root + "/a/", 0) == 0 || n.rfind(f.root + "/b/", 0) == 0) two.insert(n);
  EXPECT_EQ(f.dao.get_all_param_names_fast({f.root + "/a", f.root + "/b"}), two);
}

TEST(ZelServiceItest, GetSaveDelete) {
  Fixture f;
  const ZelService service(f.dao);
  const std::string name = f.root + "/svc/db";

  const Zel missing = service.get(name);
  EXPECT_TRUE(missing.is_missing());
  // get does not throw for a missing parameter: the result equals a default Zel whose latest flag
  // is false.
  Zel expected_missing;
  expected_missing.is_latest_version = false;
  EXPECT_EQ(missing, expected_missing);
  try {
    // Unlike get, get_simple throws when the parameter doesn't exist.
    service.get_simple(name);
    FAIL() << "built a Zel for a missing parameter";
  } catch (const ZelkoValidationError& e) {
    EXPECT_EQ(e.message(), "Parameter cannot be empty.");
  }

  Zel z = Zel::from_map({{"name", name}, {"value", "first"}, {"description", "db password"}, {"type", "SecureString"}});
  service.save(z);
  z.value = "second";
  z.kms_key_id = "alias/orders";
  // save and set each write a version, so the parameter ends at version 2 with the first value
  // still in its history.
  service.set(z);

  const Zel got = service.get(name);
  EXPECT_EQ(got.name, name);
  EXPECT_EQ(got.value, "second");
  EXPECT_EQ(got.description, "db password");
  EXPECT_EQ(got.type, ZelType::SECURE_STRING);
  EXPECT_EQ(got.kms_key_id, "alias/orders");
  EXPECT_EQ(got.version, "2");
  EXPECT_TRUE(got.user.has_value());
  EXPECT_EQ(got.is_latest_version, true);
  EXPECT_EQ(service.get(name, 1).value, "first");
  EXPECT_EQ(service.get(name, 1).is_latest_version, false);
  EXPECT_TRUE(service.get(name, 7).is_missing());

  // get_simple fills in only the name, value and latest flag. Comparing whole objects shows that
  // type, version and description stay at their defaults.
  Zel simple;
  simple.name = name;
  simple.value = "second";
  simple.is_latest_version = true;
  EXPECT_EQ(service.get_simple(name), simple);

  service.delete_(got);
  EXPECT_TRUE(service.get(name).is_missing());
  // delete_ takes a Zel or a name. Deleting again passes the service's error on to the caller.
  EXPECT_THROW(service.delete_(name), aws::AwsServiceError);
}

// The tier is the service's word for each version, whatever the value's size suggests.
TEST(ZelServiceItest, TierIsTheOneParameterStoreReports) {
  Fixture f;
  const ZelService service(f.dao);
  // This client goes round SsmDao because the tier has to be chosen for each write. It uses the
  // same emulator, so the service sees what it stores.
  const auto client = recorded_ssm(f.recorder);
  const auto put = [&](const std::string& name, const std::string& value, std::optional<std::string> tier) {
    aws::PutParameterRequest p;
    p.name = name;
    p.value = value;
    p.type = "String";
    p.tier = std::move(tier);
    // Without overwrite the second write to the same name would be refused, and there would be no
    // version 2.
    p.overwrite = true;
    client.put_parameter(p);
  };
  const std::string advanced = f.root + "/advanced";
  const std::string standard = f.root + "/standard";
  put(standard, "small", "Standard");
  put(advanced, "small", "Standard");
  // The value is as small as before, so a tier worked out from its size would come out as Standard
  // here.
  put(advanced, "still small", "Advanced");

  EXPECT_EQ(service.get(standard).tier, "Standard");
  EXPECT_EQ(service.get(advanced).tier, "Advanced");
  // An older version keeps the tier it was written with, although the newest is Advanced.
  EXPECT_EQ(service.get(advanced, 1).tier, "Standard");
  EXPECT_EQ(service.get(advanced).to_dict()["tier"], "Advanced");
  // What zelko writes itself asks for intelligent tiering; the emulator reports that request
  // as the tier.
  f.dao.set_parameter(f.root + "/own", "v");
  // The expected tier is taken from the parameter's metadata, so the test compares two reads and
  // depends on no fixed name.
  EXPECT_EQ(service.get(f.root + "/own").tier, describe_one(f.dao, f.root + "/own")["Tier"]);
}

}  // namespace
}  // namespace zelko::itest
