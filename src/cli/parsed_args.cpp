/*
 * Answers questions about a parsed command line, by attribute name or by vocabulary entry. Entries
 * are turned into keys with standardized_name(), so the parser has to store its values under the
 * same form.
 */
#include "cli/parsed_args.hpp"

namespace zelko {

bool arg_truthy(const ArgValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b;
  const auto& s = std::get<std::optional<std::string>>(v);
  return s.has_value() && !s->empty();
}

std::optional<std::string> ParsedArgs::text(const std::string& attr) const {
  const ArgValue* v = find(attr);
  if (v == nullptr) return std::nullopt;
  if (const auto* s = std::get_if<std::optional<std::string>>(v)) return *s;
  return std::nullopt;
}

// The list wins over the single value: after `--prefix /a --prefix /b` it yields both, while
// text() yields only /b.
std::vector<std::string> ParsedArgs::all(const std::string& attr) const {
  if (auto it = lists.find(attr); it != lists.end()) return it->second;
  if (auto single = text(attr)) return {*single};
  return {};
}


// The default applies only when the attribute has no entry. A value option that was not given
// still has one, holding nothing, and that is what comes back.
std::optional<ArgValue> attr_if_exists(const CliCommand& entry, const ParsedArgs& args,
                                              std::optional<ArgValue> dflt) {
  if (const ArgValue* v = args.find(entry.standardized_name())) return *v;
  return dflt;
}

bool attr_exists(const CliCommand& entry, const ParsedArgs& args) {
  const ArgValue* v = args.find(entry.standardized_name());
  if (v == nullptr) return false;
  // A flag always holds a bool, given or not; only a value option can hold "none".
  if (const auto* s = std::get_if<std::optional<std::string>>(v)) return s->has_value();
  return true;
}

bool is_set_true(const CliCommand& entry, const ParsedArgs& args) {
  return args.flag(entry.standardized_name());
}

bool command_set(const CliCommand& entry, const ParsedArgs& args) {
  return args.command.has_value() && *args.command == entry.name();
}

}  // namespace zelko
