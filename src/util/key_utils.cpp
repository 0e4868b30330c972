/*
 * Passes each call straight to app_file, holding no state and adding no checks, so a change in
 * behaviour belongs in that module. The json alias is the ordered variant the header's signatures
 * use, which keeps object members in insertion order.
 */
#include "util/key_utils.hpp"

#include "util/app_file.hpp"

namespace zelko {

using json = nlohmann::ordered_json;

bool has_json_content(const json& value) { return app_file::has_content(value); }

// is_name_char is a plain function pointer, so a lambda with captures cannot be passed.
std::vector<std::string> KeyUtils::references(std::string_view text, bool (*is_name_char)(char)) {
  return app_file::references(text, is_name_char);
}

std::string KeyUtils::sanitize(std::string_view text) { return app_file::sanitize(text); }

std::set<std::string> KeyUtils::find_all_expected_names(const std::vector<std::string>& app_names,
                                                        const std::vector<std::string>& shared_names,
                                                        const json& merged, const json& repl, const json& repl_from,
                                                        const std::string& ns) {
  return app_file::expected_names(app_names, shared_names, merged, repl, repl_from, ns);
}

json& KeyUtils::merge_repl_and_repl_from_blocks(json& repl, const json& repl_from, const std::string& ns) {
  return app_file::add_replicate_from(repl, repl_from, ns);
}

bool KeyUtils::is_referenced_by_merged(const std::string& destination, const json& merged) {
  return app_file::is_referenced_by_merged(destination, merged);
}

}  // namespace zelko
