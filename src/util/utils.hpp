#pragma once
// Shared utilities of the command-line application: ending the run with a styled message,
// reading options from the parsed command line, operating-system tests, local cache
// wiping, text helpers and the connectivity retry.

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/parsed_args.hpp"
#include "cli/vocabulary.hpp"
#include "io/color.hpp"
#include "io/output.hpp"
#include "util/errors.hpp"

namespace zelko {

class Utils {
 public:
  explicit Utils(bool colors_enabled = false);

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

  // --- reading the parsed command line ---
  static std::optional<ArgValue> attr_if_exists(const CliCommand& entry, const ParsedArgs& args,
                                                std::optional<ArgValue> dflt = std::nullopt);
  static bool attr_exists(const CliCommand& entry, const ParsedArgs& args);
  static bool is_set_true(const CliCommand& entry, const ParsedArgs& args);
  static bool command_set(const CliCommand& entry, const ParsedArgs& args);
  static std::optional<CliCommand> find_command(const std::optional<std::string>& name);
  static std::optional<CliCommand> find_resource(const std::optional<std::string>& name);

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
  static bool is_json(const std::string& text);
  static std::optional<long long> safe_cast_int(const std::string& value, std::optional<long long> dflt = std::nullopt);
  static std::optional<double> safe_cast_double(const std::string& value, std::optional<double> dflt = std::nullopt);
  static Color default_colors(std::optional<bool> enabled = std::nullopt);
  static long long millis_since_epoch();

  template <typename T>
  static std::vector<std::vector<T>> chunk_list(const std::vector<T>& list, std::size_t size);

  // --- wrappers ---
  // Retries `op` while it fails with EndpointConnectionError (see retry.hpp for the policy).
  template <typename F>
  auto retry(F&& op) const;
  // Logs entry/exit at debug and the duration at information level.
  template <typename F>
  static auto trace(const std::string& name, F&& op);

  const Color& c() const { return c_; }
  const Output& output() const { return output_; }

 private:
  bool colors_enabled_;
  Color c_;
  Output output_;
};

}  // namespace zelko
