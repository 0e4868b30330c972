// The pieces the forms for scripts share: names from words and --name, the --output check,
// the one-line endings with their statuses, and the UTC times of their JSON.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "commands/script_forms.hpp"
#include "support/test_support.hpp"

namespace zelko {
namespace {

// The parsed line of a form: its words, its --name values and its --output.
ParsedArgs parsed(std::vector<std::string> words, std::vector<std::string> names = {},
                  std::optional<std::string> output = std::nullopt) {
  ParsedArgs args;
  args.positionals = std::move(words);
  if (!names.empty()) args.values["name"] = std::optional<std::string>(names.back());
  args.lists["name"] = std::move(names);
  args.values["output"] = std::move(output);
  return args;
}

TEST(ScriptForms, JsonTimesAreUtcWithMilliseconds) {
  EXPECT_EQ(script_form::utc_iso8601(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(script_form::utc_iso8601(1600347999123), "2020-09-17T13:06:39.123Z");
  EXPECT_EQ(script_form::utc_iso8601(1735689600005), "2025-01-01T00:00:00.005Z");
  // Before the epoch the milliseconds still count forwards within their second.
  EXPECT_EQ(script_form::utc_iso8601(-1), "1969-12-31T23:59:59.999Z");
}

TEST(ScriptForms, NamesComeFromWordsThenNameOptions) {
  EXPECT_EQ(script_form::names_of(parsed({"/a", "/c"}, {"/b"})),
            (std::vector<std::string>{"/a", "/c", "/b"}));
  EXPECT_EQ(script_form::exactly(parsed({"/s", "/d"}), 2, "u"),
            (std::vector<std::string>{"/s", "/d"}));
}

TEST(ScriptForms, WrongUsageEndsWithOneLineAndStatus2) {
  const struct {
    const char* name;
    std::function<void()> call;
    const char* line;
  } cases[] = {
      {"no name", [] { script_form::names_of(parsed({}, {}, "json")); },
       "zelko: give at least one NAME (after the command, or with --name).\n"},
      {"too many names", [] { script_form::exactly(parsed({"/a", "/b", "/c"}), 2, "zelko x A B"); },
       "zelko: usage: zelko x A B\n"},
      {"unknown output", [] { script_form::output_of(parsed({"/a"}, {}, "xml"), {"value", "json"}); },
       "zelko: unknown --output xml. Choose one of: value, json.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::StreamCapture err(std::cerr);
    EXPECT_EQ(test::exit_status_of(c.call), script_form::USAGE);
    EXPECT_EQ(err.str(), c.line);
  }
  EXPECT_EQ(script_form::output_of(parsed({"/a"}), {"value", "json"}), "value");
}

TEST(ScriptForms, EndingsShowNoTerminalControls) {
  test::StreamCapture err(std::cerr);
  EXPECT_EQ(test::exit_status_of([] { script_form::end(script_form::NOT_FOUND, "parameter not found: /a\x1b[2J"); }),
            script_form::NOT_FOUND);
  EXPECT_EQ(err.str().find('\x1b'), std::string::npos) << err.str();
}

}  // namespace
}  // namespace zelko
