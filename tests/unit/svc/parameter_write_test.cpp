// What a single-parameter write would change, as every front end decides it, and the names no
// user may write.

#include "svc/parameter_write.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelko {
namespace {

// Tables of cases run through three plain functions: classify_write sets a proposed state against
// the current one, same_kms_key compares two names of a key, and refuse_parameter_name judges a
// name by itself. The builders secret and plain supply the states. The key comparison matters to
// the first function too, since a key spelled two ways must not count as a change.
const std::string KEY = "1234abcd-12ab-34cd-56ef-1234567890ab";
// Built from KEY, so it must stay below it: constants of one file are initialised in the order
// they stand.
const std::string KEY_ARN = "arn:aws:kms:us-east-1:111122223333:key/" + KEY;
const std::string OTHER_KEY = "9999abcd-12ab-34cd-56ef-1234567890ab";

// The defaults let a case vary one field and leave the others equal, so the expected change has a
// single cause.
ParameterState secret(std::string value, std::string description = "d", std::optional<std::string> key = KEY) {
  return {std::move(value), std::move(description), "SecureString", std::move(key)};
}

ParameterState plain(std::string value, std::string description = "d", std::string type = "String") {
  return {std::move(value), std::move(description), std::move(type), std::nullopt};
}

TEST(ClassifyWrite, EachKindOfChange) {
  // An empty current state means that nothing is stored yet. Going from SecureString to String
  // yields exposes_secret whether or not the value changes with it, so that answer outranks
  // update.
  const struct {
    std::string name;
    std::optional<ParameterState> current;
    ParameterState proposed;
    WriteChange expected;
  } cases[] = {
      {"no parameter yet", std::nullopt, plain("v"), WriteChange::create},
      {"no secret yet", std::nullopt, secret("v"), WriteChange::create},
      {"same string", plain("v"), plain("v"), WriteChange::none},
      {"same secret", secret("v"), secret("v"), WriteChange::none},
      {"same secret, key named by its ARN", secret("v", "d", KEY_ARN), secret("v"), WriteChange::none},
      {"new value", plain("v"), plain("w"), WriteChange::update},
      {"new description only", secret("v"), secret("v", "other"), WriteChange::update},
      {"description added", plain("v", ""), plain("v", "now described"), WriteChange::update},
      {"another key", secret("v"), secret("v", "d", OTHER_KEY), WriteChange::update},
      {"string made a secret", plain("v"), secret("v"), WriteChange::update},
      {"string list made a string", plain("a,b", "d", "StringList"), plain("a,b"), WriteChange::update},
      {"secret made plain, same value", secret("v"), plain("v"), WriteChange::exposes_secret},
      {"secret made plain, new value", secret("v"), plain("w"), WriteChange::exposes_secret},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_write(c.current, c.proposed), c.expected);
  }
}

TEST(ClassifyWrite, KeysAreTheSameWhateverTheyAreCalled) {
  EXPECT_TRUE(same_kms_key(KEY, KEY_ARN));
  EXPECT_TRUE(same_kms_key(std::string("alias/zelko-app"), std::string("arn:aws:kms:us-east-1:1:alias/zelko-app")));
  EXPECT_TRUE(same_kms_key(std::nullopt, std::nullopt));
  EXPECT_FALSE(same_kms_key(KEY, OTHER_KEY));
  // A missing key equals another missing key, but no named one.
  EXPECT_FALSE(same_kms_key(KEY, std::nullopt));
  // An alias and a key id do not match, even though an alias may point to that key.
  EXPECT_FALSE(same_kms_key(std::string("alias/zelko-app"), KEY));
}

TEST(RefuseParameterName, OnlyZelkoCloudWritesUnderItsNamespace) {
  const struct {
    std::string name;
    bool refused;
  } cases[] = {
      {"/zelko/ots/abc", true},
      {"/zelko/rbac/profile/keys", true},
      {"/zelko", true},
      {"/zelko/", true},
      {"/zelkoish/x", false},
      {"/app/zelko/x", false},
      {"/Zelko/x", false},  // Parameter Store names are case-sensitive: another namespace
      {"/app/svc/key", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = refuse_parameter_name(c.name);
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      // The text must quote the refused name as given, so "/zelko" without its slash also reads
      // "/zelko lies in /zelko/".
      EXPECT_NE(refusal->find(c.name + " lies in /zelko/"), std::string::npos) << *refusal;
    }
  }
}

}  // namespace
}  // namespace zelko
