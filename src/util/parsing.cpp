#include "util/parsing.hpp"

#include <cctype>
#include <charconv>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "util/text.hpp"
#include "util/value_error.hpp"

namespace zelko::parsing {

namespace {

// The number text a whole-text conversion should read: trimmed, with a leading "+" dropped
// because from_chars does not accept it while users (and shells) commonly write it.
std::string_view number_text(std::string_view s) {
  s = trim(s);
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  return s;
}

template <typename T>
std::optional<T> from_whole_text(const std::string& value) {
  const std::string_view s = number_text(value);
  if (s.empty()) return std::nullopt;
  T out{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return out;
}

}  // namespace

bool parse_bool(const std::string& value) {
  std::string unquoted;
  unquoted.reserve(value.size());
  for (char ch : value)
    if (ch != '\'' && ch != '"') unquoted.push_back(ch);
  const std::string cleaned(trim(unquoted));
  const std::string l = to_lower(cleaned);
  if (l == "true") return true;
  if (l == "false") return false;
  throw ValueError("Provided bool value of " + cleaned + " is not a valid bool type.");
}

bool is_json(const std::string& text) {
  const nlohmann::json parsed = nlohmann::json::parse(trim(text), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return false;
  // Scalars a user would type as plain values are not treated as JSON documents.
  if (parsed.is_boolean() || parsed.is_array()) return false;
  if (parsed.is_number_integer()) return parsed.get<long long>() == 0;
  if (parsed.is_number_unsigned()) return parsed.get<unsigned long long>() == 0;
  if (parsed.is_number_float()) return parsed.get<double>() == 0.0;
  return true;  // objects, strings, null
}

std::optional<long long> whole_int(const std::string& value) { return from_whole_text<long long>(value); }

std::optional<double> whole_double(const std::string& value) { return from_whole_text<double>(value); }

std::string session_name(const std::string& name) {
  // STS session names are short and ASCII-restricted; keep word characters only.
  constexpr std::size_t max_length = 15;
  std::string out;
  for (char ch : name) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x80 && (std::isalnum(u) != 0 || ch == '_')) {
      out.push_back(ch);
      if (out.size() == max_length) break;
    }
  }
  return out;
}

}  // namespace zelko::parsing
