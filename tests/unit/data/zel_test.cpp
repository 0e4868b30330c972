// Building parameter records from Parameter Store maps and field-name maps, their dictionary
// form, and run environments.

#include <gtest/gtest.h>

#include <unordered_set>

#include "data/run_env.hpp"
#include "data/zel.hpp"
#include "util/validation_error.hpp"

namespace zelko {
namespace {

using nlohmann::json;

// The label goes into SCOPED_TRACE so that a failing row names itself. Whole records are compared,
// so a field left unset in expected also asserts that building did not set it.
struct BuildCase {
  const char* label;
  json input;
  Zel expected;
};

Zel zel(std::optional<std::string> name, std::optional<std::string> value) {
  Zel z;
  z.name = std::move(name);
  z.value = std::move(value);
  return z;
}

// The three flags stay unset, so this record fits the build rows that give no flags, and to_dict
// writes null for the replication flags.
Zel full_zel() {
  Zel z = zel("/app/orders/db", "s3cret");
  z.description = "orders database";
  z.type = ZelType::SECURE_STRING;
  z.kms_key_id = "alias/orders";
  z.version = "7";
  z.user = "arn:aws:iam::111122223333:user/ann";
  z.tier = "Advanced";
  return z;
}

std::vector<BuildCase> build_cases() {
  std::vector<BuildCase> cases;
  // A GetParameterHistory entry: Parameter Store keys, a numeric Version, and keys the
  // record has no field for.
  cases.push_back({"parameter store keys",
                   {{"Name", "/app/orders/db"},
                    {"Value", "s3cret"},
                    {"Description", "orders database"},
                    {"Type", "SecureString"},
                    {"KeyId", "alias/orders"},
                    {"Version", 7},
                    {"LastModifiedUser", "arn:aws:iam::111122223333:user/ann"},
                    {"LastModifiedDate", 1700000000.5},
                    {"Labels", json::array({"prod"})},
                    {"Tier", "Advanced"},
                    {"Policies", json::array()},
                    {"DataType", "text"}},
                   full_zel()});
  // Version is the text 7 here and the number 7 in the row above, yet both expect the same string,
  // so from_map has to turn a numeric version into text.
  cases.push_back({"field names",
                   {{"name", "/app/orders/db"},
                    {"value", "s3cret"},
                    {"description", "orders database"},
                    {"type", "SecureString"},
                    {"kms_key_id", "alias/orders"},
                    {"version", "7"},
                    {"user", "arn:aws:iam::111122223333:user/ann"},
                    {"tier", "Advanced"}},
                   full_zel()});
  {
    Zel z = zel("/aws", "from-aws");
    cases.push_back({"parameter store key wins over field name",
                     {{"Name", "/aws"}, {"name", "/field"}, {"Value", "from-aws"}, {"value", "from-field"}},
                     z});
  }
  {
    // The text null means absent even for a flag such as is_latest_version, where other text is an
    // error: is_repl_dest given as yes is refused further down.
    Zel z = zel("/app/x", "v");
    cases.push_back({"the text null is absent",
                     {{"Name", "/app/x"},
                      {"Value", "v"},
                      {"Description", "null"},
                      {"Type", "null"},
                      {"KeyId", "null"},
                      {"Version", "null"},
                      {"user", "null"},
                      {"Tier", "null"},
                      {"is_latest_version", "null"}},
                     z});
  }
  {
    // False is a value of its own and differs from absent: is_repl_dest must come back as false
    // rather than unset, or the comparison fails.
    Zel z = zel("/app/x", "v");
    z.type = ZelType::STRING;
    z.is_repl_source = true;
    z.is_repl_dest = false;
    z.is_latest_version = true;
    cases.push_back({"flags and String type",
                     {{"name", "/app/x"},
                      {"value", "v"},
                      {"type", "String"},
                      {"is_repl_source", true},
                      {"is_repl_dest", false},
                      {"is_latest_version", true}},
                     z});
  }
  {
    // Leaving out both keys is accepted, while giving one of them with an empty value is refused
    // by the next test.
    Zel z;
    z.description = "only a description";
    z.is_latest_version = false;
    cases.push_back({"name and value not given stay absent",
                     {{"Description", "only a description"}, {"is_latest_version", false}},
                     z});
  }
  return cases;
}

TEST(ZelBuild, FromEitherSpelling) {
  for (const auto& c : build_cases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Zel::from_map(c.input), c.expected);
  }
}

// Empty text, JSON null and the text null count as empty once the key is present. The last two
// rows give one key alone, so the refusal does not depend on the other being there.
TEST(ZelBuild, EmptyNameOrValueFails) {
  const std::vector<json> inputs = {
      {{"Name", ""}, {"Value", "v"}},       {{"Name", nullptr}, {"Value", "v"}},
      {{"Name", "null"}, {"Value", "v"}},   {{"Name", "/a"}, {"Value", ""}},
      {{"name", "/a"}, {"value", nullptr}}, {{"name", "/a"}, {"value", "null"}},
      {{"Name", ""}},                       {{"Value", "null"}},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.dump());
    // EXPECT_THROW does not compare the message, so the exception is caught by hand. Without the
    // ADD_FAILURE after the call, an input that builds a record would pass unnoticed.
    try {
      Zel::from_map(input);
      ADD_FAILURE() << "built a Zel from " << input.dump();
    } catch (const ZelkoValidationError& e) {
      EXPECT_EQ(e.message(), "Parameter cannot be empty.");
    }
  }
}

// StringList is a real Parameter Store type that the record does not take. Empty text is refused
// too, unlike the text null, which leaves the type absent.
TEST(ZelBuild, TypeMustBeAZelType) {
  for (const char* type : {"StringList", "secure_string", ""}) {
    SCOPED_TRACE(type);
    const json input{{"Name", "/app/list"}, {"Value", "a,b"}, {"Type", type}};
    EXPECT_THROW(Zel::from_map(input), ZelkoValidationError);
  }
}

// A wrong JSON type has to surface as ZelkoValidationError; a type error thrown by the JSON
// library itself would fail these checks.
TEST(ZelBuild, FieldOfTheWrongJsonTypeFails) {
  EXPECT_THROW(Zel::from_map({{"Name", "/a"}, {"Value", "v"}, {"Description", json::array()}}), ZelkoValidationError);
  EXPECT_THROW(Zel::from_map({{"Name", "/a"}, {"Value", "v"}, {"is_repl_dest", "yes"}}), ZelkoValidationError);
  EXPECT_THROW(Zel::from_map(json::array()), ZelkoValidationError);
}

// One absent half is enough to make a record missing. An empty object builds such a record instead
// of throwing.
TEST(ZelBuild, IsMissing) {
  EXPECT_FALSE(zel("/a", "v").is_missing());
  EXPECT_TRUE(zel("/a", std::nullopt).is_missing());
  EXPECT_TRUE(zel(std::nullopt, "v").is_missing());
  EXPECT_TRUE(Zel::from_map(json::object()).is_missing());
}

TEST(ZelType, ValuesAreParameterStoreNames) {
  EXPECT_EQ(enum_value(ZelType::SECURE_STRING), "SecureString");
  EXPECT_EQ(enum_value(ZelType::STRING), "String");
  EXPECT_EQ(parse_zel_type("SecureString"), ZelType::SECURE_STRING);
  EXPECT_EQ(parse_zel_type("String"), ZelType::STRING);
  EXPECT_EQ(parse_zel_type("StringList"), std::nullopt);
}

TEST(ZelDict, FieldNamesWithTypeAsItsValueText) {
  Zel z = full_zel();
  z.is_latest_version = true;
  // Unset fields are written as null instead of being left out, as the two replication flags show.
  // from_map reads those nulls back as absent, which lets the round trip below hold; a null name
  // or value would be refused.
  const json expected{{"name", "/app/orders/db"},
                      {"value", "s3cret"},
                      {"description", "orders database"},
                      {"type", "SecureString"},
                      {"kms_key_id", "alias/orders"},
                      {"version", "7"},
                      {"user", "arn:aws:iam::111122223333:user/ann"},
                      {"is_repl_source", nullptr},
                      {"is_repl_dest", nullptr},
                      {"is_latest_version", true},
                      {"tier", "Advanced"}};
  EXPECT_EQ(z.to_dict(), expected);
  // The dictionary form builds the same record again.
  EXPECT_EQ(Zel::from_map(z.to_dict()), z);
}

// A record of the kind the table access objects write: enumeration members, nested records,
// containers of both, and a plain JSON-convertible record.
struct Mapping {
  ZelType kind = ZelType::STRING;
  std::optional<ZelType> maybe_kind;
  Zel source;
  std::optional<Zel> dest;
  std::vector<ZelType> kinds;
  std::map<std::string, Zel> by_env;
  RunEnv env;

  json to_dict() const {
    return json{{"kind", dict_value(kind)},         {"maybe_kind", dict_value(maybe_kind)},
                {"source", dict_value(source)},     {"dest", dict_value(dest)},
                {"kinds", dict_value(kinds)},       {"by_env", dict_value(by_env)},
                {"env", dict_value(env)}};
  }
};
// These are checked at compile time. RunEnv does not meet the concept, yet dict_value(env) must
// still compile, so it goes through the JSON conversion instead.
static_assert(Serializable<Mapping>);
static_assert(Serializable<Zel>);
static_assert(!Serializable<RunEnv>);

TEST(ZelDict, NestedRecordsAndEnumerations) {
  Mapping m;
  m.kind = ZelType::SECURE_STRING;
  m.source = zel("/app/a", "1");
  m.kinds = {ZelType::STRING, ZelType::SECURE_STRING};
  m.by_env = {{"dev", zel("/app/b", "2")}};
  m.env = RunEnv("prod", "123456789012");
  json d = m.to_dict();
  EXPECT_EQ(d["kind"], "SecureString");
  EXPECT_TRUE(d["maybe_kind"].is_null());
  EXPECT_EQ(d["source"], zel("/app/a", "1").to_dict());
  EXPECT_EQ(d["source"]["name"], "/app/a");
  EXPECT_TRUE(d["dest"].is_null());
  EXPECT_EQ(d["kinds"], json::array({"String", "SecureString"}));
  EXPECT_EQ(d["by_env"]["dev"]["value"], "2");
  // The account id is written out even though RunEnv equality ignores it, so the JSON forms are
  // compared here.
  EXPECT_EQ(d["env"], json({{"env", "prod"}, {"account_id", "123456789012"}}));
}

TEST(RunEnvRecord, EqualAndHashedByEnvAlone) {
  EXPECT_EQ(RunEnv("dev", "1"), RunEnv("dev", "2"));
  EXPECT_EQ(RunEnv("dev", "1"), RunEnv("dev"));
  EXPECT_NE(RunEnv("dev", "1"), RunEnv("qa", "1"));
  EXPECT_EQ(RunEnv("dev", "1").str(), "dev");
  // The two dev entries differ in account and collapse into one, leaving dev and prod. The hash
  // must ignore the account just as equality does, or the lookup with an accountless dev could
  // search the wrong bucket.
  const std::unordered_set<RunEnv> envs{RunEnv("dev", "1"), RunEnv("dev", "2"), RunEnv("prod", "3")};
  EXPECT_EQ(envs.size(), 2U);
  EXPECT_EQ(envs.count(RunEnv("dev")), 1U);
}

}  // namespace
}  // namespace zelko
