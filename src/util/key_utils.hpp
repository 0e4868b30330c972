#pragma once
// Name arithmetic of the declarative application file under the names the rest of the
// program knows it by; the work is done by the file's own module (util/app_file.hpp).

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelko {

// Whether a value of the file says something: not null, and not an empty text, list or object.
bool has_json_content(const nlohmann::ordered_json& value);

class KeyUtils {
 public:
  // Every name the application expects in Parameter Store: its own and shared names, merged
  // destinations and the names of its namespace that merged values refer to, replication
  // destinations as written, and the names the replicate-from shorthand brings in.
  static std::set<std::string> find_all_expected_names(const std::vector<std::string>& app_names,
                                                       const std::vector<std::string>& shared_names,
                                                       const nlohmann::ordered_json& merged, const nlohmann::ordered_json& repl,
                                                       const nlohmann::ordered_json& repl_from, const std::string& ns);

  // Adds the replicate-from shorthand to `repl` (a mapping with the same source is replaced)
  // and returns it.
  static nlohmann::ordered_json& merge_repl_and_repl_from_blocks(nlohmann::ordered_json& repl, const nlohmann::ordered_json& repl_from,
                                                         const std::string& ns);

  // The names of the references "${name}" in `text` whose name is one or more characters
  // that `is_name_char` accepts, in order of appearance (repeats kept).
  static std::vector<std::string> references(std::string_view text, bool (*is_name_char)(char));

  // A reference turned into the name it refers to: every "${", "}" and ":uri" removed.
  static std::string sanitize(std::string_view text);

  // Whether some merged value refers to `destination`, as "${<destination>}" or with ":uri":
  // an element equal to the reference for an array value, anywhere in a string value.
  static bool is_referenced_by_merged(const std::string& destination, const nlohmann::ordered_json& merged);
};

}  // namespace zelko
