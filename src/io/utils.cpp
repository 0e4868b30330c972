#include "io/utils.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "util/atomic_file.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

#if !defined(_WIN32) && !defined(__APPLE__) && !defined(__linux__)
#include <sys/utsname.h>
#endif

namespace zelko {

namespace fs = std::filesystem;

namespace {

constexpr const char* ERROR_PREFIX = "ERROR: >> ";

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

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);  // a missing file or a refused removal leaves nothing to do
}

void remove_quietly_at(fs::path (*where)()) {
  // Resolving the home directory can fail too; a wipe must never end the run.
  try {
    remove_quietly(where());
  } catch (const std::exception&) {
  }
}

std::string none_or(const std::optional<std::string>& v) { return v ? *v : std::string("None"); }

}  // namespace

Utils::Utils(bool colors_enabled)
    : colors_enabled_(colors_enabled), c_(colors_for(colors_enabled)), output_(colors_enabled) {}

// ---- ending the run ----

void Utils::error_exit(const std::string& msg) const {
  std::cout << '\n' << c_.fg_rd << ERROR_PREFIX << terminal_safe(msg) << c_.rs << std::endl;
  throw ExitRequest{1};
}

void Utils::stc_error_exit(const std::string& msg) {
  std::cout << ERROR_PREFIX << terminal_safe(msg) << std::endl;
  throw ExitRequest{1};
}

void Utils::warn_exit(const std::string& msg) const {
  output_.warn_h2(msg);
  std::cout.flush();
  throw ExitRequest{0};
}

void Utils::validate(bool condition, const std::string& msg) const {
  if (!condition) error_exit(msg);
}

void Utils::stc_validate(bool condition, const std::string& msg) {
  if (!condition) {
    std::cout << '\n' << ERROR_PREFIX << terminal_safe(msg) << std::endl;
    throw ExitRequest{1};
  }
}

// ---- checks that only report ----

bool Utils::is_valid_selection(const std::optional<std::string>& selection, bool notify) const {
  const bool ok = selection && (to_lower(*selection) == "y" || to_lower(*selection) == "n");
  if (!ok && notify) std::cout << c_.fg_rd << "You must input a selection of 'Y' or 'N'" << c_.rs << std::endl;
  return ok;
}

namespace {
std::string invalid_input_message(const std::optional<std::string>& input, const std::string& field_name) {
  return terminal_safe("ERROR: Your input of >> " + none_or(input) + " << is not valid for " + field_name +
                       ". You cannot input an empty string or None");
}
}  // namespace

bool Utils::is_valid_input(const std::optional<std::string>& input, const std::string& field_name,
                           bool notify) const {
  const bool ok = input && !input->empty();
  if (!ok && notify) std::cout << c_.fg_rd << invalid_input_message(input, field_name) << c_.rs << std::endl;
  return ok;
}

bool Utils::stc_is_valid_input(const std::optional<std::string>& input, const std::string& field_name, bool notify) {
  const bool ok = input && !input->empty();
  if (!ok && notify) std::cout << invalid_input_message(input, field_name) << std::endl;
  return ok;
}

// ---- operating system ----

std::string Utils::get_os() {
#if defined(_WIN32)
  return "Windows";
#elif defined(__APPLE__)
  return "Darwin";
#elif defined(__linux__)
  return "Linux";
#else
  utsname u{};
  if (uname(&u) == 0) return u.sysname;
  return "";
#endif
}

bool Utils::is_linux() { return get_os() == "Linux"; }
bool Utils::is_mac() { return get_os() == "Darwin"; }
bool Utils::is_windows() { return get_os() == "Windows"; }
bool Utils::not_windows() { return !is_windows(); }

// ---- local files ----

void Utils::wipe_defaults() { remove_quietly_at(&defaults_file_cache_path); }

void Utils::wipe_config_cache() { remove_quietly_at(&config_cache_path); }

void Utils::wipe_vaults() {
  for (auto* where : {&okta_session_vault_path, &google_session_vault_path, &sts_sessions_vault_path,
                      &sso_saml_vault_path})
    remove_quietly_at(where);
}

void Utils::write_error(const std::string& file_name, const std::string& message) {
  const fs::path dir = ERROR_LOG_DIR;
  ensure_private_directories(dir);
  const fs::path target = dir / file_name;
  // What is saved may be a credential (a SAML assertion): owner-only whatever the umask, and
  // put in place of whatever has the name rather than written through a link.
  try {
    write_file_atomically(target, message, 0600, true);
  } catch (const std::system_error& e) {
    throw std::runtime_error("Unable to write error log " + target.string() + ": " + e.code().message());
  }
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

bool Utils::file_exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool Utils::is_symlink(const std::string& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// ---- printing ----

void Utils::notify(const std::string& message) const {
  std::cout << c_.fg_bl << terminal_safe(message) << c_.rs << std::endl;
}

void Utils::stc_notify(const std::string& message) { std::cout << terminal_safe(message) << std::endl; }

void Utils::stc_warn(const std::string& message) { std::cout << "WARNING: " << terminal_safe(message) << std::endl; }

// ---- names and text ----

std::optional<std::string> Utils::parse_namespace(const std::string& name) { return CoreUtils::parse_namespace(name); }

std::string Utils::sanitize_session_name(const std::string& name) {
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

bool Utils::parse_bool(const std::string& value) {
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

bool Utils::is_json(const std::string& text) {
  const nlohmann::json parsed = nlohmann::json::parse(trim(text), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return false;
  // Scalars a user would type as plain values are not treated as JSON documents.
  if (parsed.is_boolean() || parsed.is_array()) return false;
  if (parsed.is_number_integer()) return parsed.get<long long>() == 0;
  if (parsed.is_number_unsigned()) return parsed.get<unsigned long long>() == 0;
  if (parsed.is_number_float()) return parsed.get<double>() == 0.0;
  return true;  // objects, strings, null
}

std::optional<long long> Utils::safe_cast_int(const std::string& value, std::optional<long long> dflt) {
  if (auto v = from_whole_text<long long>(value)) return v;
  return dflt;
}

std::optional<double> Utils::safe_cast_double(const std::string& value, std::optional<double> dflt) {
  if (auto v = from_whole_text<double>(value)) return v;
  return dflt;
}

Color Utils::default_colors(std::optional<bool> enabled) { return colors_for(enabled.value_or(not_windows())); }

long long Utils::millis_since_epoch() { return CoreUtils::millis_since_epoch(); }

nlohmann::json Utils::get_config_key_safe(const std::string& key, const nlohmann::json& map) const {
  return get_config_key_safe(key, map, nlohmann::json());
}

nlohmann::json Utils::get_config_key_safe(const std::string& key, const nlohmann::json& map,
                                          const nlohmann::json& dflt) const {
  if (map.is_object()) {
    if (const auto it = map.find(key); it != map.end()) return *it;
  }
  return dflt.is_null() ? nlohmann::json::array() : dflt;
}

}  // namespace zelko
