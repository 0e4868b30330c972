#pragma once
// The parsed command line: every top-level flag and every option of the invoked command,
// each under its attribute name. Options the invoked command does not have are absent.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/vocabulary.hpp"

namespace zelko {

// A flag holds a bool; a value option holds its text or nothing when not given.
using ArgValue = std::variant<bool, std::optional<std::string>>;

// Truth in the sense the dispatcher uses: a given flag, or a value option with a non-empty value.
bool arg_truthy(const ArgValue& v);

struct ParsedArgs {
  std::optional<std::string> resource;  // the typed resource name, if any
  std::optional<std::string> command;   // the typed command name, if any
  std::map<std::string, ArgValue> values;
  // Every value of an option that may be repeated, in the order given (`values` holds the last).
  std::map<std::string, std::vector<std::string>> lists;
  // What follows `--` for the commands that run a program.
  std::vector<std::string> trailing;
  // The words after the command (parameter names, a secret id) for the forms that take them.
  std::vector<std::string> positionals;

  bool has(const std::string& attr) const { return values.count(attr) != 0; }
  const ArgValue* find(const std::string& attr) const {
    auto it = values.find(attr);
    return it == values.end() ? nullptr : &it->second;
  }
  // The text of a value option, or nothing when absent or not given.
  std::optional<std::string> text(const std::string& attr) const;
  // Every value of a repeatable option; the single value of any other; empty when not given.
  std::vector<std::string> all(const std::string& attr) const;
  // is_set_true of the attribute.
  bool flag(const std::string& attr) const {
    const ArgValue* v = find(attr);
    return v != nullptr && arg_truthy(*v);
  }
};

// Reading the parsed command line by vocabulary entry.
std::optional<ArgValue> attr_if_exists(const CliCommand& entry, const ParsedArgs& args,
                                       std::optional<ArgValue> dflt = std::nullopt);
// Whether the option was given (a flag always exists; a value option only with a value).
bool attr_exists(const CliCommand& entry, const ParsedArgs& args);
bool is_set_true(const CliCommand& entry, const ParsedArgs& args);
// Whether the typed command is this entry.
bool command_set(const CliCommand& entry, const ParsedArgs& args);

}  // namespace zelko
