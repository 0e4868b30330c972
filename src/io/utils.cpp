#include "io/utils.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "io/input_checks.hpp"
#include "io/run_end.hpp"
#include "util/files.hpp"
#include "util/local_state.hpp"
#include "util/parsing.hpp"
#include "util/platform.hpp"
#include "util/text.hpp"

// The application's Utils keeps the names the rest of the program knows; each operation is
// done by the module named beside it.

namespace zelko {

namespace fs = std::filesystem;

Utils::Utils(const Color& colours) : c_(colours), output_(colours) {}

// ---- ending the run (io/run_end) ----

void Utils::error_exit(const std::string& msg) const { run_end::with_error(c_, msg); }
void Utils::stc_error_exit(const std::string& msg) { run_end::with_plain_error(msg); }
void Utils::warn_exit(const std::string& msg) const { run_end::with_warning(output_, msg); }
void Utils::validate(bool condition, const std::string& msg) const { run_end::unless(condition, c_, msg); }
void Utils::stc_validate(bool condition, const std::string& msg) { run_end::unless_plain(condition, msg); }

// ---- checks that only report (io/input_checks) ----

bool Utils::is_valid_selection(const std::optional<std::string>& selection, bool notify) const {
  return input_checks::is_valid_selection(c_, selection, notify);
}

bool Utils::is_valid_input(const std::optional<std::string>& input, const std::string& field_name,
                           bool notify) const {
  return input_checks::is_valid_input(c_, input, field_name, notify);
}

bool Utils::stc_is_valid_input(const std::optional<std::string>& input, const std::string& field_name, bool notify) {
  return input_checks::is_valid_input(Color{}, input, field_name, notify);
}

// ---- operating system (util/platform) ----

std::string Utils::get_os() { return platform::os_name(); }
bool Utils::is_linux() { return platform::is_linux(); }
bool Utils::is_mac() { return platform::is_mac(); }
bool Utils::is_windows() { return platform::is_windows(); }
bool Utils::not_windows() { return !platform::is_windows(); }

// ---- local files (util/local_state, util/files) ----

void Utils::wipe_defaults() { local_state::wipe_defaults(); }
void Utils::wipe_config_cache() { local_state::wipe_config_cache(); }
void Utils::wipe_vaults() { local_state::wipe_vaults(); }
void Utils::write_error(const std::string& file_name, const std::string& message) {
  local_state::write_error(file_name, message);
}

std::string Utils::load_file(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    std::cout << "Provided file path: " << terminal_safe(path) << " is invalid. No file found." << std::endl;
    throw ExitRequest{1};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in || fs::is_directory(path, ec)) throw std::runtime_error("Unable to read file " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Utils::file_exists(const std::string& path) { return files::file_exists(path); }
bool Utils::is_symlink(const std::string& path) { return files::is_symlink(path); }

// ---- printing ----

void Utils::notify(const std::string& message) const {
  std::cout << c_.fg_bl << terminal_safe(message) << c_.rs << std::endl;
}

void Utils::stc_notify(const std::string& message) { std::cout << terminal_safe(message) << std::endl; }

void Utils::stc_warn(const std::string& message) { std::cout << "WARNING: " << terminal_safe(message) << std::endl; }

// ---- names and text (util/parsing, util/core_utils) ----

std::optional<std::string> Utils::parse_namespace(const std::string& name) { return CoreUtils::parse_namespace(name); }
std::string Utils::sanitize_session_name(const std::string& name) { return parsing::session_name(name); }
bool Utils::parse_bool(const std::string& value) { return parsing::parse_bool(value); }
bool Utils::is_json(const std::string& text) { return parsing::is_json(text); }

std::optional<long long> Utils::safe_cast_int(const std::string& value, std::optional<long long> dflt) {
  if (auto v = parsing::whole_int(value)) return v;
  return dflt;
}

std::optional<double> Utils::safe_cast_double(const std::string& value, std::optional<double> dflt) {
  if (auto v = parsing::whole_double(value)) return v;
  return dflt;
}

// Without an explicit choice, colours are on everywhere but on Windows.
Color Utils::default_colors(std::optional<bool> enabled) { return colors_for(enabled.value_or(not_windows())); }

long long Utils::millis_since_epoch() { return CoreUtils::millis_since_epoch(); }

nlohmann::json Utils::get_config_key_safe(const std::string& key, const nlohmann::json& map) const {
  // The null passed as default makes a missing key come back as an empty array.
  return get_config_key_safe(key, map, nlohmann::json());
}

nlohmann::json Utils::get_config_key_safe(const std::string& key, const nlohmann::json& map,
                                          const nlohmann::json& dflt) const {
  if (map.is_object()) {
    // A key that is present wins even when its value is null; the default is used only when the
    // key is missing or the map is not an object.
    if (const auto it = map.find(key); it != map.end()) return *it;
  }
  return dflt.is_null() ? nlohmann::json::array() : dflt;
}

}  // namespace zelko
