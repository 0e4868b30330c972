/*
 * Checks how a plan carries out steps or merely records them. Each step is handed over with a
 * callback that makes the change, and the first constructor argument decides whether that callback
 * runs. What was recorded is then read back through to_json, and in one test to_text, to check
 * counts, order and digests. Parsing the names of output forms is tested separately and needs no
 * plan.
 */
#include "commands/plan.hpp"

#include <gtest/gtest.h>

namespace zelko {
namespace {

PlannedValue value(const std::string& v, const std::string& type = "String") {
  PlannedValue p;
  p.value = v;
  p.type = type;
  return p;
}

TEST(Plan, ADryRunRecordsEveryStepAndMakesNone) {
  int writes = 0;
  const auto write = [&] { ++writes; };
  Plan plan(true, "sync", "dev");
  // A default PlannedValue as the earlier state means that the parameter does not exist yet, so
  // this step counts as a create. The next one has both states and counts as a change.
  plan.put("/a/new", PlannedValue{}, value("n"), write);
  plan.put("/a/old", value("before-secret", "SecureString"), value("after-secret", "SecureString"), write);
  plan.remove("/a/gone", value("x"), write);
  plan.mapping(Plan::MappingAction::Add, "/a/db", "/shared/db", "app", std::nullopt, write);
  plan.mapping(Plan::MappingAction::Replace, "/a/h", "/shared/new", "app", "/shared/old", write);
  plan.file("/tmp/x.json", write);
  plan.would_ask("/a/missing", "the value");
  EXPECT_EQ(writes, 0);
  const auto j = plan.to_json();
  EXPECT_EQ(j["counts"]["create"], 1);
  EXPECT_EQ(j["counts"]["change"], 1);
  EXPECT_EQ(j["counts"]["delete"], 1);
  EXPECT_EQ(j["counts"]["mapping_add"], 1);
  EXPECT_EQ(j["counts"]["mapping_replace"], 1);
  EXPECT_EQ(j["counts"]["would_ask"], 1);
  // Entries keep the order of the calls, so index 1 is the second put.
  EXPECT_EQ(j["parameters"][1]["action"], "change");
  EXPECT_TRUE(j["parameters"][1]["value_changes"].get<bool>());
  EXPECT_EQ(j["mappings"][1]["old_source"], "/shared/old");
  const std::string text = plan.to_text(Color());
  EXPECT_NE(text.find("Plan: 1 to create, 1 to change, 1 to delete; mappings: 1 to add, 1 to replace, 0 to remove"),
            std::string::npos);
  EXPECT_NE(text.find("would ask for  /a/missing"), std::string::npos);
  // Values only ever as digests.
  for (const std::string& shown : {j.dump(), text}) {
    EXPECT_EQ(shown.find("before-secret"), std::string::npos);
    EXPECT_EQ(shown.find("after-secret"), std::string::npos);
  }
}

TEST(Plan, ARealRunMakesEachStepOnceInOrder) {
  std::vector<std::string> done;
  Plan plan(false, "prune", "dev");
  plan.remove("/a/x", value("1"), [&] { done.push_back("delete"); });
  plan.mapping(Plan::MappingAction::Remove, "/a/y", "/shared/y", "app", std::nullopt, [&] { done.push_back("unmap"); });
  // Both callbacks have run by the time the calls return; there is no separate step to carry out
  // the plan.
  EXPECT_EQ(done, (std::vector<std::string>{"delete", "unmap"}));
  EXPECT_FALSE(plan.to_json()["dry_run"].get<bool>());
}

TEST(Plan, EqualValuesHaveEqualDigestsWithinOnePlan) {
  Plan plan(true, "promote", "qa");
  // A dry run never calls the callback, so null will do here.
  plan.put("/a/same", value("v"), value("v"), nullptr);
  plan.put("/a/changed", value("v"), value("w"), nullptr);
  const auto j = plan.to_json();
  EXPECT_FALSE(j["parameters"][0]["value_changes"].get<bool>());
  EXPECT_EQ(j["parameters"][0]["before"]["digest"], j["parameters"][0]["after"]["digest"]);
  EXPECT_TRUE(j["parameters"][1]["value_changes"].get<bool>());
}

TEST(Plan, OutputForms) {
  EXPECT_EQ(parse_output_form(std::nullopt, false), OutputForm::Text);
  EXPECT_EQ(parse_output_form("json", false), OutputForm::Json);
  // The second argument says whether the command offers CSV: the same word is refused when it is
  // false.
  EXPECT_EQ(parse_output_form("csv", true), OutputForm::Csv);
  EXPECT_FALSE(parse_output_form("csv", false).has_value());
  EXPECT_FALSE(parse_output_form("yaml", true).has_value());
}

}  // namespace
}  // namespace zelko
