// Parameter Store and KMS against the emulator.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "aws/kms.hpp"
#include "aws/ssm.hpp"
#include "moto.hpp"

namespace zelko::itest {
namespace {

using namespace zelko::aws;

// Overwriting is on so that a second put of the same name creates version 2; without it the
// service refuses an existing name.
PutParameterRequest put(const std::string& name, const std::string& value, const std::string& type = "String") {
  PutParameterRequest p;
  p.name = name;
  p.value = value;
  p.type = type;
  p.overwrite = true;
  return p;
}

// Exceptions of other types pass through and fail the test. "(no error)" is no service code, so a
// call that wrongly succeeds shows up clearly in the failed comparison.
std::string code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AwsServiceError& e) {
    return e.code();
  }
  return "(no error)";
}

TEST(Ssm, PutGetHistoryAndDelete) {
  const SsmClient ssm(session());
  const std::string name = "/" + unique("itest") + "/db/password";

  EXPECT_EQ(ssm.put_parameter(put(name, "first")).version, 1);
  // The value ends in a multi-byte UTF-8 character, so the reads below also show that non-ASCII
  // text survives the JSON round trip.
  PutParameterRequest second = put(name, "second \xe2\x9c\x93");
  second.description = "rotated";
  EXPECT_EQ(ssm.put_parameter(second).version, 2);

  const auto got = ssm.get_parameter({name, true});
  EXPECT_EQ(got.parameter.value, "second \xe2\x9c\x93");
  EXPECT_EQ(got.parameter.version, 2);
  ASSERT_TRUE(got.parameter.last_modified_date.has_value());
  // The wide tolerance absorbs clock rounding and slow runs, yet still catches a timestamp read in
  // the wrong unit. abs() also admits a server time slightly ahead of ours.
  const auto age = std::chrono::system_clock::now() - *got.parameter.last_modified_date;
  EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));

  // An unknown name does not fail the batch call: the known parameter is returned and the other
  // one is listed as invalid.
  const auto many = ssm.get_parameters({{name, name + "-missing"}, true});
  ASSERT_EQ(many.parameters.size(), 1U);
  EXPECT_EQ(many.parameters[0].name, name);
  EXPECT_EQ(many.invalid_parameters, std::vector<std::string>{name + "-missing"});

  // Oldest first, one version per page.
  std::vector<std::string> values;
  std::optional<std::string> token;
  int pages = 0;
  // With a page size of 1, two versions take exactly two pages, the second without a token. The
  // cap of ten ends the loop if a token kept coming back.
  do {
    const auto h = ssm.get_parameter_history({name, true, 1, token});
    for (const auto& p : h.parameters) values.push_back(p.value);
    token = h.next_token;
    ++pages;
  } while (token && pages < 10);
  EXPECT_EQ(values, (std::vector<std::string>{"first", "second \xe2\x9c\x93"}));
  EXPECT_EQ(pages, 2);
  // Without a page size both versions fit in one answer. Index 1 is the newer one, the only
  // version that was given a description.
  const auto full = ssm.get_parameter_history({name, false, std::nullopt, std::nullopt});
  ASSERT_EQ(full.parameters.size(), 2U);
  EXPECT_EQ(full.parameters[1].description, "rotated");

  ssm.delete_parameter({name});
  EXPECT_EQ(code_of([&] { ssm.get_parameter({name, false}); }), "ParameterNotFound");
  // Deleting again is an error too, so callers cannot treat a delete as repeatable without
  // handling this code.
  EXPECT_EQ(code_of([&] { ssm.delete_parameter({name}); }), "ParameterNotFound");
}

TEST(Ssm, SecureStringIntelligentTieringAndPolicies) {
  const SsmClient ssm(session());
  const std::string name = "/" + unique("itest") + "/secure";
  PutParameterRequest p = put(name, "hunter2", "SecureString");
  // Parameter policies need the advanced tier, and Intelligent-Tiering leaves it to the service to
  // choose that tier for this request.
  p.tier = "Intelligent-Tiering";
  p.policies = R"([{"Type":"Expiration","Version":"1.0","Attributes":{"Timestamp":"2099-01-01T00:00:00.000Z"}}])";
  p.description = "expires";
  ssm.put_parameter(p);
  EXPECT_EQ(ssm.get_parameter({name, true}).parameter.value, "hunter2");
  // Without decryption the service returns the encrypted text, so the value must differ from what
  // was stored.
  EXPECT_NE(ssm.get_parameter({name, false}).parameter.value, "hunter2");
  const auto d = ssm.describe_parameters({{{"Name", "Equals", {name}}}, 50, std::nullopt});
  ASSERT_EQ(d.parameters.size(), 1U);
  EXPECT_EQ(d.parameters[0].type, "SecureString");
  EXPECT_EQ(d.parameters[0].description, "expires");
  // The request named no key, so a key id here shows that the service filled in its default one.
  EXPECT_FALSE(d.parameters[0].key_id.empty());
}

TEST(Ssm, DescribeByPathPageByPage) {
  const SsmClient ssm(session());
  const std::string root = "/" + unique("itest") + "/app";
  std::set<std::string> one_level;
  // More than one page even where the emulator pages by 10 whatever MaxResults says.
  for (int i = 0; i < 12; ++i) {
    const std::string n = root + "/p" + std::to_string(i);
    ssm.put_parameter(put(n, "v"));
    one_level.insert(n);
  }
  // Starts from the 12 direct children and gains the 3 below /sub, so the recursive listing must
  // hold 15 names.
  std::set<std::string> recursive = one_level;
  for (int i = 0; i < 3; ++i) {
    const std::string n = root + "/sub/q" + std::to_string(i);
    ssm.put_parameter(put(n, "v"));
    recursive.insert(n);
  }
  // Shares the text of root but not its path, so a filter that compared plain prefixes would
  // wrongly return it.
  ssm.put_parameter(put(root + "-sibling/x", "v"));

  // Gathers the names into a multiset, so one returned on two pages raises the size while the set
  // comparison still passes. The checks below therefore compare both.
  const auto collect = [&](const std::string& option) {
    std::multiset<std::string> names;
    std::optional<std::string> token;
    int pages = 0;
    do {
      const auto page = ssm.describe_parameters({{{"Path", option, {root}}}, 3, token});
      for (const auto& m : page.parameters) names.insert(m.name);
      token = page.next_token;
      ++pages;
    } while (token && pages < 20);
    return std::make_pair(names, pages);
  };
  const auto [level, level_pages] = collect("OneLevel");
  EXPECT_EQ(std::set<std::string>(level.begin(), level.end()), one_level);
  EXPECT_EQ(level.size(), one_level.size());
  // Twelve names take four pages at 3 a page, or two where the emulator uses 10, so only the lower
  // bound is fixed.
  EXPECT_GE(level_pages, 2);
  const auto [all, all_pages] = collect("Recursive");
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), recursive);
  EXPECT_EQ(all.size(), recursive.size());
  EXPECT_GE(all_pages, 2);
}

TEST(Ssm, OneClientFromManyThreads) {
  const SsmClient ssm(session());
  const std::string root = "/" + unique("itest") + "/threads";
  for (int i = 0; i < 10; ++i) ssm.put_parameter(put(root + "/p" + std::to_string(i), "value-" + std::to_string(i)));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // t is captured by value because the loop changes it while threads run. The client, root and
    // wrong are shared by reference, which holds because all threads are joined before they go out
    // of scope.
    threads.emplace_back([&, t] {
      for (int j = 0; j < 5; ++j) {
        // Spreads the reads so that threads overlap on names: thread 7 reads 7, 8, 9, 0, 1 and
        // thread 8 starts at 8.
        const int i = (t + j) % 10;
        try {
          if (ssm.get_parameter({root + "/p" + std::to_string(i), false}).parameter.value !=
              "value-" + std::to_string(i)) {
            ++wrong;
          }
        } catch (const std::exception&) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Kms, EncryptionContextMustMatch) {
  const KmsClient kms(session());
  const auto created = kms.call("CreateKey", {{"Description", "zelko integration"}});
  const std::string key_id = created["KeyMetadata"]["KeyId"];

  EncryptRequest e;
  e.key_id = key_id;
  e.plaintext = "one-time secret \xe2\x9c\x93";
  // KMS binds the context to the ciphertext without storing it there, so decryption must supply
  // the same pairs again.
  e.encryption_context = {{"password", "correct horse"}};
  e.encryption_algorithm = "SYMMETRIC_DEFAULT";
  const auto enc = kms.encrypt(e);
  EXPECT_FALSE(enc.ciphertext_blob.empty());
  EXPECT_NE(enc.ciphertext_blob.find("one-time"), 0U);

  // No key is named: a symmetric KMS ciphertext identifies the key that made it.
  DecryptRequest d;
  d.ciphertext_blob = enc.ciphertext_blob;
  d.encryption_context = e.encryption_context;
  EXPECT_EQ(kms.decrypt(d).plaintext, e.plaintext);

  // A round trip through Base64 text, as callers store ciphertexts.
  d.ciphertext_blob = base64_decode(base64_encode(enc.ciphertext_blob));
  EXPECT_EQ(kms.decrypt(d).plaintext, e.plaintext);

  // A wrong value and an absent context are refused with the same code, so a caller cannot tell
  // the two apart by it.
  d.encryption_context = {{"password", "wrong"}};
  EXPECT_EQ(code_of([&] { kms.decrypt(d); }), "InvalidCiphertextException");
  d.encryption_context.clear();
  EXPECT_EQ(code_of([&] { kms.decrypt(d); }), "InvalidCiphertextException");
  EXPECT_EQ(code_of([&] { kms.encrypt({"alias/does-not-exist", "x", {}, std::nullopt, {}}); }), "NotFoundException");
}

}  // namespace
}  // namespace zelko::itest
