// The replication mapping record: building rules, equality, the stored form and from_dict.

#include <gtest/gtest.h>

#include <cstdlib>
#include <unordered_set>

#include "data/replication_config.hpp"
#include "util/validation_error.hpp"

namespace zelko {
namespace {

using AV = aws::AttributeValue;
using Init = ReplicationConfig::Init;
using nlohmann::json;

// Pins the operating-system login name for the test's duration.
class LoginName {
 public:
  // The old value is copied into saved_ before setenv runs, because the pointer from getenv refers
  // to the environment's own storage and may no longer hold the old text once the variable is
  // replaced.
  explicit LoginName(const char* name) {
    if (const char* old = std::getenv("LOGNAME")) saved_ = old;
    setenv("LOGNAME", name, 1);
  }
  ~LoginName() {
    // An absent LOGNAME and an empty one are restored differently. saved_ is unset only when the
    // variable did not exist, and then it is removed again rather than left behind as an empty
    // string.
    if (saved_) {
      setenv("LOGNAME", saved_->c_str(), 1);
    } else {
      unsetenv("LOGNAME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// Sets just the four required fields. User, run_env and env_alias stay unset, so a test that needs
// one of them sets it on its own copy and the constructor's default applies everywhere else.
Init app_init() {
  Init i;
  i.destination = "/app/orders/db-url";
  i.namespace_ = "/app/orders/";
  i.source = ReplicationSource("/shared/db/url");
  i.type = ReplicationType::APP;
  return i;
}

// One row gives both possible inputs for the environment and the name that must come out; label is
// printed when the row fails.
struct RunEnvCase {
  const char* label;
  std::optional<RunEnv> run_env;
  std::optional<std::string> env_alias;
  std::string expected;
};

// The constructor has two inputs for one result: env_alias, a bare name, and run_env, a full
// record. An empty text in either counts as absent, so an empty alias without a record and a
// record whose env is empty both end as "unknown".
TEST(ReplicationConfig, RunEnvironmentComesFromTheNameFirstThenTheRecordElseUnknown) {
  const RunEnvCase cases[] = {
      {"record only", RunEnv("dev", "222233334444"), std::nullopt, "dev"},
      {"name only", std::nullopt, "qa", "qa"},
      {"both: the name wins", RunEnv("dev"), "prod", "prod"},
      {"neither", std::nullopt, std::nullopt, "unknown"},
      {"empty name, no record", std::nullopt, "", "unknown"},
      {"empty record", RunEnv(""), std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    Init i = app_init();
    i.run_env = c.run_env;
    i.env_alias = c.env_alias;
    const ReplicationConfig cfg(i);
    EXPECT_EQ(cfg.run_env.env, c.expected) << c.label;
  }
  // A name becomes a run environment without an account id.
  Init named = app_init();
  named.env_alias = "qa";
  // The record carries an account id on purpose. When the alias "qa" wins, the whole record is set
  // aside, so the result must not pair "qa" with the account that belonged to "dev".
  named.run_env = RunEnv("dev", "222233334444");
  EXPECT_FALSE(ReplicationConfig(named).run_env.account_id.has_value());
}

// The type field is a variant of the enum and text. Text is matched exactly and in lower case:
// "app" works, while "APP", "Merge" and the empty text are refused.
TEST(ReplicationConfig, TypeAcceptsTheMemberOrItsTextOnly) {
  const std::pair<std::variant<ReplicationType, std::string>, ReplicationType> accepted[] = {
      {ReplicationType::APP, ReplicationType::APP},
      {ReplicationType::MERGE, ReplicationType::MERGE},
      {std::string("app"), ReplicationType::APP},
      {std::string("merge"), ReplicationType::MERGE},
  };
  for (const auto& [given, expected] : accepted) {
    Init i = app_init();
    i.type = given;
    EXPECT_EQ(ReplicationConfig(i).type, expected);
  }
  // The error must list the accepted texts, so a caller sees the choices. ADD_FAILURE, unlike
  // FAIL, lets the loop go on, so one wrongly accepted text does not hide the others.
  for (const char* bad : {"APP", "Merge", "copy", ""}) {
    Init i = app_init();
    i.type = std::string(bad);
    try {
      ReplicationConfig cfg(i);
      ADD_FAILURE() << "type \"" << bad << "\" was accepted";
    } catch (const ZelkoValidationError& e) {
      EXPECT_NE(e.message().find("['app', 'merge']"), std::string::npos) << e.message();
    }
  }
}

TEST(ReplicationConfig, RequiredFieldsMissingFailValidation) {
  // Each row pairs a field's name with a lambda that clears it. The lambdas capture nothing, which
  // is what lets them convert to plain function pointers. The name serves twice: it labels a
  // failure and must also occur in the validation message.
  const std::pair<const char*, void (*)(Init&)> drops[] = {
      {"destination", [](Init& i) { i.destination.reset(); }},
      {"namespace", [](Init& i) { i.namespace_.reset(); }},
      {"source", [](Init& i) { i.source.reset(); }},
      {"type", [](Init& i) { i.type.reset(); }},
  };
  for (const auto& [field, drop] : drops) {
    Init i = app_init();
    drop(i);
    try {
      ReplicationConfig cfg(i);
      ADD_FAILURE() << field << " is required";
    } catch (const ZelkoValidationError& e) {
      EXPECT_NE(e.message().find(field), std::string::npos) << e.message();
    }
  }
}

// Without the pinned login the expected default would depend on the account running the test. An
// empty user is treated like an absent one; other text is kept.
TEST(ReplicationConfig, UserDefaultsToTheLoginNameWhenAbsentOrEmpty) {
  const LoginName pinned("pat.login");
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "pat.login"}, {std::string(""), "pat.login"}, {std::string("jane.doe"), "jane.doe"}};
  for (const auto& [given, expected] : cases) {
    Init i = app_init();
    i.user = given;
    EXPECT_EQ(ReplicationConfig(i).user, expected);
  }
}

// The source is a variant of one text or a list of texts. A list with a single piece must stay a
// list and not collapse to its only text; std::get throws if the other alternative is held.
TEST(ReplicationConfig, SourceKeepsTheFormItWasGiven) {
  Init text = app_init();
  EXPECT_EQ(std::get<std::string>(ReplicationConfig(text).source), "/shared/db/url");

  Init one_piece = app_init();
  one_piece.type = ReplicationType::MERGE;
  one_piece.source = ReplicationSource(std::vector<std::string>{"${/shared/a}"});
  EXPECT_EQ(std::get<std::vector<std::string>>(ReplicationConfig(one_piece).source),
            std::vector<std::string>{"${/shared/a}"});
}

// Two mappings are the same when they map the same thing, whoever wrote them and wherever. b
// differs from a in both user and run environment, account id included, and still has to compare
// equal.
TEST(ReplicationConfig, EqualityAndHashIgnoreUserAndRunEnvironment) {
  Init base = app_init();
  base.user = "jane.doe";
  base.run_env = RunEnv("dev");
  const ReplicationConfig a(base);

  Init other_writer = base;
  other_writer.user = "raj.patel";
  other_writer.run_env = RunEnv("prod", "444455556666");
  const ReplicationConfig b(other_writer);
  EXPECT_EQ(a, b);
  // Equal values must hash alike, or the unordered_set built at the end could keep a and b as two
  // entries.
  EXPECT_EQ(std::hash<ReplicationConfig>{}(a), std::hash<ReplicationConfig>{}(b));

  // Each change is applied to a fresh copy of base, so exactly one field differs at a time. In
  // "source as a list" the text is identical and only the variant's alternative changes, which is
  // enough to make the mappings unequal.
  const std::pair<const char*, void (*)(Init&)> changes[] = {
      {"destination", [](Init& i) { i.destination = "/app/orders/other"; }},
      {"source", [](Init& i) { i.source = ReplicationSource("/shared/db/other"); }},
      {"source as a list", [](Init& i) { i.source = ReplicationSource(std::vector<std::string>{"/shared/db/url"}); }},
      {"type", [](Init& i) { i.type = ReplicationType::MERGE; }},
  };
  for (const auto& [what, change] : changes) {
    Init i = base;
    change(i);
    EXPECT_NE(a, ReplicationConfig(i)) << what;
  }
  const std::unordered_set<ReplicationConfig> set{a, b};
  EXPECT_EQ(set.size(), 1u);
}

TEST(ReplicationConfig, DictionaryFormAndStoredItem) {
  Init i = app_init();
  i.user = "jane.doe";
  i.run_env = RunEnv("dev");
  const ReplicationConfig app(i);
  // An account id that is not known appears as an explicit null, not as a missing key.
  EXPECT_EQ(app.to_dict(), (json{{"destination", "/app/orders/db-url"},
                                 {"run_env", {{"env", "dev"}, {"account_id", nullptr}}},
                                 {"namespace", "/app/orders/"},
                                 {"source", "/shared/db/url"},
                                 {"type", "app"},
                                 {"user", "jane.doe"}}));
  // The stored item holds the six entries of the dictionary form plus env_alias, hence seven. The
  // alias repeats the environment's name at top level, and from_item reads it from there.
  const aws::Item item = app.to_item();
  EXPECT_EQ(item.at("env_alias"), AV::string("dev"));
  EXPECT_EQ(item.at("type"), AV::string("app"));
  EXPECT_EQ(item.at("run_env"), AV::map({{"env", AV::string("dev")}, {"account_id", AV::null()}}));
  EXPECT_EQ(item.size(), 7u);

  Init m = app_init();
  m.type = std::string("merge");
  m.run_env = RunEnv("qa", "333344445555");
  // The separator ":" is a list element of its own, so the order of the pieces matters and has to
  // survive storage.
  m.source = ReplicationSource(std::vector<std::string>{"${/shared/a}", ":", "${/shared/b}"});
  const aws::Item merge = ReplicationConfig(m).to_item();
  EXPECT_EQ(merge.at("source"), AV::list({AV::string("${/shared/a}"), AV::string(":"), AV::string("${/shared/b}")}));
  EXPECT_EQ(merge.at("run_env"), AV::map({{"env", AV::string("qa")}, {"account_id", AV::string("333344445555")}}));
  EXPECT_EQ(merge.at("type"), AV::string("merge"));

  // With no environment given, the alias is still written, as "unknown", rather than left out.
  Init none = app_init();
  EXPECT_EQ(ReplicationConfig(none).to_item().at("env_alias"), AV::string("unknown"));
}

TEST(ReplicationConfig, FromItemReadsTheBackEndsAttributesAndIgnoresTheRest) {
  // env_alias says "qa" while the run_env map says "prod", so the assertions below can tell which
  // of the two was read. The extra written_by_backend attribute must not disturb the reading.
  const aws::Item merge_item{
      {"destination", AV::string("/app/orders/dsn")},
      {"source", AV::list({AV::string("${/shared/db/host}"), AV::string(":"), AV::string("${/shared/db/port}")})},
      {"namespace", AV::string("/app/orders/")},
      {"type", AV::string("merge")},
      {"user", AV::string("jane.doe")},
      {"env_alias", AV::string("qa")},
      {"run_env", AV::map({{"env", AV::string("prod")}, {"account_id", AV::null()}})},
      {"written_by_backend", AV::number(std::int64_t{7})},
  };
  const auto cfg = ReplicationConfig::from_item(merge_item);
  EXPECT_EQ(cfg.destination, "/app/orders/dsn");
  EXPECT_EQ(std::get<std::vector<std::string>>(cfg.source),
            (std::vector<std::string>{"${/shared/db/host}", ":", "${/shared/db/port}"}));
  EXPECT_EQ(cfg.type, ReplicationType::MERGE);
  EXPECT_EQ(cfg.run_env.env, "qa");
  EXPECT_EQ(cfg.user, "jane.doe");
  // The text form of a list source puts each piece in single quotes within square brackets,
  // separated by a comma and a space.
  EXPECT_EQ(cfg.source_text(), "['${/shared/db/host}', ':', '${/shared/db/port}']");

  // The stored run_env map is not read back: without "env_alias" the environment is unknown.
  aws::Item no_alias = merge_item;
  no_alias.erase("env_alias");
  EXPECT_EQ(ReplicationConfig::from_item(no_alias).run_env.env, "unknown");

  // Written and read back, the item gives the same mapping.
  EXPECT_EQ(ReplicationConfig::from_item(cfg.to_item()).to_dict(), cfg.to_dict());

  aws::Item bad_type = merge_item;
  // The attribute has the right kind here but an unknown text, while the source below has the
  // wrong kind altogether, a number. Both must surface as the same validation error.
  bad_type["type"] = AV::string("replicate");
  EXPECT_THROW(ReplicationConfig::from_item(bad_type), ZelkoValidationError);
  aws::Item bad_source = merge_item;
  bad_source["source"] = AV::number(std::int64_t{1});
  EXPECT_THROW(ReplicationConfig::from_item(bad_source), ZelkoValidationError);
}

// Each pair is a source followed by a destination, and the mappings come back in the order of the
// pairs. The namespace is taken from the destination: "/app/orders/a" gives "/app/orders/".
TEST(ReplicationConfig, FromDictDerivesTheNamespaceFromTheFirstDestination) {
  const LoginName pinned("pat.login");
  const auto cfgs = ReplicationConfig::from_dict({{"/shared/a", "/app/orders/a"}, {"/shared/b", "/app/orders/b"}},
                                                 ReplicationType::APP, RunEnv("dev"));
  ASSERT_EQ(cfgs.size(), 2u);
  EXPECT_EQ(cfgs[0].destination, "/app/orders/a");
  EXPECT_EQ(std::get<std::string>(cfgs[0].source), "/shared/a");
  EXPECT_EQ(cfgs[1].destination, "/app/orders/b");
  EXPECT_EQ(std::get<std::string>(cfgs[1].source), "/shared/b");
  for (const auto& c : cfgs) {
    EXPECT_EQ(c.namespace_, "/app/orders/");
    EXPECT_EQ(c.type, ReplicationType::APP);
    EXPECT_EQ(c.run_env.env, "dev");
    EXPECT_EQ(c.user, "pat.login");
  }

  // Once found, the namespace serves later destinations that have none of their own.
  const auto mixed = ReplicationConfig::from_dict({{"/shared/a", "/app/billing/a"}, {"/shared/b", "/elsewhere/b"}},
                                                  std::string("merge"), RunEnv("qa"), std::nullopt, "li.chen");
  // "/elsewhere/b" yields no namespace itself, so the second mapping takes "/app/billing/" from
  // the first. The order of the pairs therefore matters.
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[1].namespace_, "/app/billing/");
  EXPECT_EQ(mixed[1].type, ReplicationType::MERGE);
  EXPECT_EQ(mixed[1].user, "li.chen");

  // A given namespace is used as is.
  const auto given = ReplicationConfig::from_dict({{"/shared/a", "/custom/a"}}, ReplicationType::APP, RunEnv("dev"),
                                                  "/custom/");
  EXPECT_EQ(given.at(0).namespace_, "/custom/");
}

TEST(ReplicationConfig, FromDictFailsWhenTheFirstDestinationHasNoNamespace) {
  // The reason is printed to standard output as well as thrown, so the output is captured.
  // EXPECT_THROW does not leave the test when it fails, which means the capture is always ended by
  // the call below it.
  testing::internal::CaptureStdout();
  EXPECT_THROW(ReplicationConfig::from_dict({{"/shared/a", "/shared/copy"}}, ReplicationType::APP, RunEnv("dev")),
               ZelkoValidationError);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Unable to parse namespace from /shared/copy."), std::string::npos) << printed;
}

}  // namespace
}  // namespace zelko
