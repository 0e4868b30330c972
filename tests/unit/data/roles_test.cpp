/*
 * Checks the role and environment records: which fields count for equality and hashing, how names,
 * ARNs and cache keys are put together, and how records pass through JSON. It also checks the text
 * tables that show them. A small builder supplies the same assumable role each time with a chosen
 * provider, so that a test changes one field and sees whether identity follows. The table tests
 * compare whole grids, so a change in padding, wrapping or alignment shows up as a difference in
 * text.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "data/roles.hpp"
#include "util/table.hpp"

namespace zelko {
namespace {

AssumableRole make(const char* provider) {
  return AssumableRole{"123456789012", RunEnv("qa"), Role("dba", std::string("zelko-qa-dba")), std::string(provider),
                       std::nullopt};
}

// A Role with a full name equals one without it, and environments with different account ids are
// equal, so only the short names decide.
TEST(Roles, EqualityFollowsTheRecordsRules) {
  EXPECT_EQ(Role("devops", std::string("zelko-dev-devops")), Role("devops"));
  EXPECT_EQ(RunEnv("dev", std::string("1")), RunEnv("dev", std::string("2")));

  // Provider name is not part of an assumable role's identity.
  EXPECT_EQ(make("okta"), make("bastion"));
  EXPECT_EQ(std::hash<AssumableRole>{}(make("okta")), std::hash<AssumableRole>{}(make("bastion")));
  std::unordered_set<AssumableRole> set{make("okta"), make("bastion")};
  EXPECT_EQ(set.size(), 1u);

  auto other_env = make("okta");
  // Each remaining difference is tried alone against a fresh role: first the environment, then a
  // profile on one side only.
  other_env.run_env = RunEnv("prod");
  EXPECT_FALSE(other_env == make("okta"));
  auto with_profile = make("okta");
  with_profile.profile = "p";
  EXPECT_FALSE(with_profile == make("okta"));
}

// Unlike the role inside it, this record does count the provider: a and b differ in nothing else.
// The cache key is the role's full name, a hyphen and the region.
TEST(Roles, EnvironmentsCompareEveryField) {
  GlobalEnvironment a{make("okta"), "us-west-2"};
  EXPECT_EQ(a.cache_key(), "zelko-qa-dba-us-west-2");
  GlobalEnvironment b{make("bastion"), "us-west-2"};
  EXPECT_FALSE(a == b);
  GlobalEnvironment c{make("okta"), "us-west-2"};
  EXPECT_EQ(a, c);
  EXPECT_EQ(std::hash<GlobalEnvironment>{}(a), std::hash<GlobalEnvironment>{}(c));
  GlobalEnvironment d{make("okta"), "us-east-1"};
  EXPECT_FALSE(a == d);
}

TEST(Roles, ArnAndPresets) {
  // The ARN ends in the full role name, not in the short "dba".
  EXPECT_EQ(make("okta").role_arn(), "arn:aws:iam::123456789012:role/zelko-qa-dba");
  const auto p = AssumableRole::from_profile("ci");
  EXPECT_EQ(p.account_id, "1234567899");
  EXPECT_EQ(p.run_env.env, "ci");
  EXPECT_EQ(p.role_name(), "ci");
  EXPECT_EQ(p.provider_name, "profile");
  EXPECT_EQ(p.profile, "ci");
  const auto d = AssumableRole::default_from_role_env(Role("dev"), RunEnv("qa"));
  EXPECT_EQ(d.provider_name, "0");
  EXPECT_FALSE(d.profile.has_value());
}

TEST(Roles, JsonRoundTripKeepsAccountAsText) {
  nlohmann::json j = make("okta");
  j["account_id"] = 123456789012;  // numbers given are turned into text
  auto back = j.get<AssumableRole>();
  EXPECT_EQ(back.account_id, "123456789012");
  EXPECT_EQ(back.role->full_name, "zelko-qa-dba");
  EXPECT_EQ(back.provider_name, "okta");
}

}  // namespace
}  // namespace zelko

namespace zelko {
namespace {

// Of the twelve account digits the first five stay readable and the rest give way to the word
// REDACTED.
TEST(Roles, TableRowRedactsTheAccount) {
  EXPECT_EQ(make("okta").str(),
            "+----------------+---------------+--------+\n"
            "| Account #      | Environment   | Role   |\n"
            "+================+===============+========+\n"
            "| 12345 REDACTED | qa            | dba    |\n"
            "+----------------+---------------+--------+\n");
}

TEST(Tables, CellsSpanningLinesStayInsideTheGridAndColumnsCountWhatIsShown) {
  // A certificate-like value takes three lines of its row; wide and accented text is measured
  // by its columns, not its bytes; a sequence in a user name is shown, not obeyed.
  EXPECT_EQ(render_grid({"Value", "User"}, {{"-----BEGIN-----\r\nMIIB\n-----END-----", "jo\x1b[2Jy"},
                                            {"caf\xC3\xA9 \xE4\xB8\xAD\tx", "\xC3\xA9"}}),
            "+-----------------+---------+\n"
            "| Value           | User    |\n"
            "+=================+=========+\n"
            "| -----BEGIN----- | jo\xEF\xBF\xBD[2Jy |\n"
            "| MIIB            |         |\n"
            "| -----END-----   |         |\n"
            "+-----------------+---------+\n"
            "| caf\xC3\xA9 \xE4\xB8\xAD x       | \xC3\xA9       |\n"
            "+-----------------+---------+\n");
}

// A cell is padded to the column's inner width of 11. "3" gets five spaces on each side; "12"
// leaves nine, split four before and five after, so the odd space goes to the right.
TEST(Tables, NumbersAreCentredAndTextLeftAligned) {
  EXPECT_EQ(render_grid({"Name", "Version"}, {{"/app/a/db-url", "3"}, {"/x", "12"}}),
            "+---------------+-----------+\n"
            "| Name          |  Version  |\n"
            "+===============+===========+\n"
            "| /app/a/db-url |     3     |\n"
            "+---------------+-----------+\n"
            "| /x            |    12     |\n"
            "+---------------+-----------+\n");
}

}  // namespace
}  // namespace zelko

namespace zelko {
namespace {

TEST(Roles, NamesFollowThePrefixOverride) {
  ::unsetenv("ZELKO_ROLE_PREFIX_OVERRIDE");
  // The override replaces the whole "zelko-" prefix, hyphen included. Both results come from one
  // process, so the variable has to be read on each call and not remembered from the first.
  EXPECT_EQ(role_full_name("qa", "dba"), "zelko-qa-dba");
  ::setenv("ZELKO_ROLE_PREFIX_OVERRIDE", "acme-", 1);
  EXPECT_EQ(role_full_name("qa", "dba"), "acme-qa-dba");
  ::unsetenv("ZELKO_ROLE_PREFIX_OVERRIDE");
}

}  // namespace
}  // namespace zelko
