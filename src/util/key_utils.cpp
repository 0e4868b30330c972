/*
 * Reads the merged, repl and repl_from blocks as ordered JSON and works out parameter names from
 * them. Values of an unexpected JSON type are skipped rather than reported. The name collector and
 * the merge both read the shorthand through member_or_null; in merged values, the collector scans
 * strings for references and strips array pieces with sanitize. Only the merge changes one of its
 * arguments.
 */
#include "util/key_utils.hpp"

#include "util/text.hpp"

namespace zelko {

namespace {

using json = nlohmann::ordered_json;

std::string with_slash(std::string ns) {
  if (ns.empty() || ns.back() != '/') ns += '/';
  return ns;
}

bool is_reference_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '/' ||
         c == '-';
}

// Yields a reference, not a copy: either into `object`, which must outlive it, or to one shared
// null, so callers test only the type and not whether the block or the key exists.
const json& member_or_null(const json& object, const char* key) {
  static const json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

}  // namespace

// Numbers and booleans count as content whatever their value, so 0 and false give true.
bool has_json_content(const json& value) {
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return !value.is_null();
}

std::vector<std::string> KeyUtils::references(std::string_view text, bool (*is_name_char)(char)) {
  std::vector<std::string> names;
  // The search resumes one character after the opening, not after the name, so an unclosed opening
  // cannot hide a later one: "${a${b}" gives just "b" when letters are accepted.
  for (auto open = text.find("${"); open != std::string_view::npos; open = text.find("${", open + 1)) {
    std::size_t end = open + 2;
    while (end < text.size() && is_name_char(text[end])) ++end;
    if (end > open + 2 && end < text.size() && text[end] == '}') names.emplace_back(text.substr(open + 2, end - open - 2));
  }
  return names;
}

std::string KeyUtils::sanitize(std::string_view text) {
  return replace_all(replace_all(replace_all(std::string(text), "${", ""), "}", ""), ":uri", "");
}

std::set<std::string> KeyUtils::find_all_expected_names(const std::vector<std::string>& app_names,
                                                        const std::vector<std::string>& shared_names,
                                                        const json& merged, const json& repl, const json& repl_from,
                                                        const std::string& ns) {
  std::set<std::string> expected(app_names.begin(), app_names.end());
  expected.insert(shared_names.begin(), shared_names.end());
  if (merged.is_object()) {
    for (const auto& [destination, value] : merged.items()) {
      expected.insert(destination);
      if (value.is_array()) {
        for (const auto& piece : value) {
          if (!piece.is_string()) continue;
          // A piece is stripped, not parsed, so "${/app/x:uri}" becomes "/app/x", and a piece
          // without any marks is kept too when it starts with `ns`.
          std::string name = sanitize(piece.get_ref<const std::string&>());
          if (name.starts_with(ns)) expected.insert(std::move(name));
        }
      } else if (value.is_string()) {
        // Only names of letters, digits, "_", "/" and "-": "${x:uri}" is not collected here.
        for (auto& name : references(value.get_ref<const std::string&>(), is_reference_char)) {
          if (name.starts_with(ns)) expected.insert(std::move(name));
        }
      }
    }
  }
  if (repl.is_object()) {
    for (const auto& [source, destination] : repl.items()) {
      if (destination.is_string()) expected.insert(destination.get<std::string>());
    }
  }
  const json& source_twig = member_or_null(repl_from, "source_twig");
  const json& parameters = member_or_null(repl_from, "parameters");
  if (!source_twig.is_null() && parameters.is_array()) {
    for (const auto& p : parameters) {
      if (p.is_string()) expected.insert(ns + p.get<std::string>());
    }
  }
  return expected;
}

json& KeyUtils::merge_repl_and_repl_from_blocks(json& repl, const json& repl_from, const std::string& ns) {
  const json& source_twig = member_or_null(repl_from, "source_twig");
  const json& parameters = member_or_null(repl_from, "parameters");
  // Unless the shorthand is complete, `repl` comes back exactly as it was, even when it is null or
  // not an object.
  if (!source_twig.is_string() || !has_json_content(source_twig) || !parameters.is_array() || parameters.empty()) {
    return repl;
  }
  if (!repl.is_object()) repl = json::object();
  const std::string source_ns = with_slash(source_twig.get<std::string>());
  const std::string destination_ns = with_slash(ns);
  for (const auto& p : parameters) {
    if (!p.is_string()) continue;
    const auto& name = p.get_ref<const std::string&>();
    // With source_twig "/app/a", `ns` "/app/b/" and parameter "KEY", this maps "/app/a/KEY" to
    // "/app/b/KEY".
    repl[source_ns + name] = destination_ns + name;
  }
  return repl;
}

bool KeyUtils::is_referenced_by_merged(const std::string& destination, const json& merged) {
  if (!merged.is_object()) return false;
  // The closing brace is part of the searched text, so looking for "/app/a" does not match
  // "${/app/ab}".
  const std::string plain = "${" + destination + "}";
  const std::string uri = "${" + destination + ":uri}";
  for (const auto& [key, value] : merged.items()) {
    (void)key;
    if (value.is_array()) {
      for (const auto& piece : value) {
        // A piece that is not a string compares unequal to both texts, so no type check is needed.
        if (piece == plain || piece == uri) return true;
      }
    } else if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (text.find(plain) != std::string::npos || text.find(uri) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace zelko
