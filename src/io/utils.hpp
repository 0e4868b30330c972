#pragma once
// The application's shared utilities under the one name the rest of the program knows them
// by. Utils does none of the work itself; each group forwards to its module:
//   ending the run               io/run_end.hpp
//   checks that only report      io/input_checks.hpp
//   operating system             util/platform.hpp
//   local caches and error logs  util/local_state.hpp, util/files.hpp
//   parsing values               util/parsing.hpp
//   the zelko.json operations    util/app_file.hpp (see io/app_config.cpp)
//   the connectivity retry       util/retry.hpp
//   timing a call                util/timing.hpp
// New code may include the module it needs instead of this header.

#include <concepts>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "io/color.hpp"
#include "io/output.hpp"
#include "util/collection_utils.hpp"
#include "util/core_utils.hpp"
#include "util/connection_error.hpp"
#include "util/exit_request.hpp"
#include "util/retry.hpp"
#include "util/timing.hpp"

namespace zelko {

class Utils {
 public:
  // Plain: no colours.
  Utils() : Utils(Color()) {}
  explicit Utils(const Color& colours);

  // --- ending the run (each throws ExitRequest) ---
  [[noreturn]] void error_exit(const std::string& msg) const;
  [[noreturn]] static void stc_error_exit(const std::string& msg);
  [[noreturn]] void warn_exit(const std::string& msg) const;
  void validate(bool condition, const std::string& msg) const;
  static void stc_validate(bool condition, const std::string& msg);

  // --- checks that only report ---
  bool is_valid_selection(const std::optional<std::string>& selection, bool notify = true) const;
  bool is_valid_input(const std::optional<std::string>& input, const std::string& field_name, bool notify = true) const;
  static bool stc_is_valid_input(const std::optional<std::string>& input, const std::string& field_name,
                                 bool notify = true);

  // --- operating system ---
  static std::string get_os();
  static bool is_linux();
  static bool is_mac();
  static bool is_windows();
  static bool not_windows();

  // --- local files ---
  static void wipe_defaults();
  static void wipe_config_cache();
  static void wipe_vaults();
  static void write_error(const std::string& file_name, const std::string& message);
  static std::string load_file(const std::string& path);
  static bool file_exists(const std::string& path);
  static bool is_symlink(const std::string& path);

  // --- printing ---
  void notify(const std::string& message) const;
  static void stc_notify(const std::string& message);
  static void stc_warn(const std::string& message);

  // --- names and text ---
  static std::optional<std::string> parse_namespace(const std::string& name);
  static std::string sanitize_session_name(const std::string& name);
  template <typename T>
  std::vector<T> find_dupes(const std::vector<T>& list) const;
  static bool parse_bool(const std::string& value);
  static bool parse_bool(bool value) { return value; }
  // Whether the text is a JSON document worth treating as structured data: booleans, arrays
  // and non-zero numbers are plain values to the callers, so they give false. Surrounding
  // whitespace is ignored for every part of the decision.
  static bool is_json(const std::string& text);
  // Whole-text conversions (surrounding whitespace and a leading "+" allowed); `dflt` on failure.
  static std::optional<long long> safe_cast_int(const std::string& value, std::optional<long long> dflt = std::nullopt);
  static std::optional<double> safe_cast_double(const std::string& value, std::optional<double> dflt = std::nullopt);
  static Color default_colors(std::optional<bool> enabled = std::nullopt);
  static long long millis_since_epoch();

  template <typename T>
  static std::vector<std::vector<T>> chunk_list(const std::vector<T>& list, std::size_t size);

  // Any one element of the set (the first in its order), or nothing for an empty or absent set.
  template <typename T, typename C, typename A>
  static std::optional<T> get_first(const std::set<T, C, A>& s);
  template <typename T, typename C, typename A>
  static std::optional<T> get_first(const std::optional<std::set<T, C, A>>& s);

  // The value of `key` in the JSON object `map`. When the key is absent (or `map` is not an
  // object): `dflt`, or an empty array when no default (or a JSON null) is given.
  nlohmann::json get_config_key_safe(const std::string& key, const nlohmann::json& map) const;
  nlohmann::json get_config_key_safe(const std::string& key, const nlohmann::json& map,
                                     const nlohmann::json& dflt) const;

  // --- the declarative application file (zelko.json) ---
  // The first existing default location, else "zelko.json".
  static std::string find_zelko_json();
  // Loads the file with its imports, checks it and makes app_zels and shared_zels full names.
  // Every failure ends the run. Objects keep the file's order: blocks are handled in it.
  nlohmann::ordered_json get_ci_config(const std::string& path) const;
  // `b` merged into `a`: objects united (overlapping keys end the run), arrays appended, any
  // other value ends the run.
  nlohmann::ordered_json merge_config_contents(nlohmann::ordered_json a, const nlohmann::ordered_json& b,
                                               const std::string& a_path, const std::string& b_path) const;
  // The application namespace, always ending in "/".
  std::string get_namespace(const nlohmann::ordered_json& config) const;
  // The service segment of a namespace: demo-time for /app/demo-time/.
  static std::string get_service_name(const std::string& ns);
  static std::vector<std::string> standardize_parameters(const std::string& ns, const std::vector<std::string>& names);
  // The replicate_zels block of a replication-only file, in the file's order.
  nlohmann::ordered_json get_repl_config(const std::string& path) const;
  // The keys of a file object in their written order, empty values left out (app_zels stays).
  static nlohmann::ordered_json format_config(const nlohmann::ordered_json& config);
  // The part of a name after "/app/<service>/".
  std::string get_parameter_only(const std::string& name) const;

  // --- wrappers ---
  // Retries `op` while it fails with EndpointConnectionError (see retry.hpp for the policy),
  // printing each connection error first. `opts` only chooses the sleeper; printing is forced on.
  template <typename F>
  auto retry(F&& op, RetryOptions opts = {}) const;
  // Logs entry/exit at debug and the duration at information level. C++ cannot print the
  // wrapped call's arguments generically, so the caller may describe them in `args`; the
  // default "()" stands for "not shown". A result that fmt cannot format is logged as
  // "<unprintable>", a void result as "None".
  template <typename F>
  static auto trace(const std::string& name, F&& op, const std::string& args = "()");

  const Color& c() const { return c_; }
  const Output& output() const { return output_; }

 private:
  Color c_;
  Output output_;
};

// ---- template definitions ----

template <typename T>
std::vector<T> Utils::find_dupes(const std::vector<T>& list) const {
  std::vector<T> dupes;
  if constexpr (std::totally_ordered<T>) {
    std::set<T> seen;
    for (const T& e : list)
      if (!seen.insert(e).second) dupes.push_back(e);
  } else {
    // Only equality is available: compare with every earlier element.
    for (std::size_t i = 0; i < list.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (list[j] == list[i]) {
          dupes.push_back(list[i]);
          break;
        }
  }
  return dupes;
}

template <typename T>
std::vector<std::vector<T>> Utils::chunk_list(const std::vector<T>& list, std::size_t size) {
  return CollectionUtils::chunk_list(list, size);
}

template <typename T, typename C, typename A>
std::optional<T> Utils::get_first(const std::set<T, C, A>& s) {
  if (s.empty()) return std::nullopt;
  return *s.begin();
}

template <typename T, typename C, typename A>
std::optional<T> Utils::get_first(const std::optional<std::set<T, C, A>>& s) {
  if (!s) return std::nullopt;
  return get_first(*s);
}

template <typename F>
auto Utils::retry(F&& op, RetryOptions opts) const {
  opts.print_error = true;
  return with_retry(std::forward<F>(op), opts);
}

template <typename F>
auto Utils::trace(const std::string& name, F&& op, const std::string& args) {
  return timed_call(name, std::forward<F>(op), args);
}

}  // namespace zelko
