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

std::vector<std::string> ParsedArgs::all(const std::string& attr) const {
  if (auto it = lists.find(attr); it != lists.end()) return it->second;
  if (auto single = text(attr)) return {*single};
  return {};
}

}  // namespace zelko
