#include "aws/config_files.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"

namespace zelko::aws {

EnvLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
}

// Takes a null section so that callers can pass a lookup's result straight in, without testing
// whether the profile exists.
std::optional<std::string> setting(const IniSection* section, const std::string& key) {
  if (section == nullptr) return std::nullopt;
  const auto it = section->find(key);
  if (it == section->end() || it->second.empty()) return std::nullopt;
  return it->second;
}

namespace {

// A line the shared-file format cannot hold. Refused as the AWS CLI refuses it (its parser
// stops at the first such line), so a damaged file is never read as one with fewer profiles.
class IniSyntaxError : public AwsConfigError {
 public:
  IniSyntaxError(std::size_t line, const std::string& what)
      : AwsConfigError("line " + std::to_string(line) + " " + what), line_(line) {}
  std::size_t line() const noexcept { return line_; }

 private:
  std::size_t line_;
};

// Whether the bytes are UTF-8 text, as the AWS CLI decodes the files.
bool is_utf8_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

IniFile parse_ini(std::string_view text) {
  // A byte-order mark, as editors on Windows write one, is not part of the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (!is_utf8_text(text)) throw AwsConfigError("is not text (it is not UTF-8)");
  IniFile file;
  IniSection* section = nullptr;
  std::string last_key;   // the key an indented line continues
  bool nested = false;    // the last key had an empty value: indented lines are settings
  std::size_t pos = 0;
  std::size_t number = 0;
  while (pos <= text.size()) {
    const auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view stripped = trim(line);
    if (stripped.empty() || stripped.front() == '#' || stripped.front() == ';') continue;
    const bool indented = line.front() == ' ' || line.front() == '\t';
    if (indented && section != nullptr && !last_key.empty()) {
      const auto sep = stripped.find_first_of("=:");
      if (nested && sep != std::string_view::npos) {
        (*section)[last_key + "." + to_lower(trim(stripped.substr(0, sep)))] =
            std::string(trim(stripped.substr(sep + 1)));
      } else {
        auto& value = (*section)[last_key];
        value += (value.empty() ? "" : "\n") + std::string(stripped);
      }
      continue;
    }
    // The line's text is not repeated in the error: in a credentials file it may be a key.
    if (stripped.front() == '[') {
      const auto close = stripped.find(']');
      if (close == std::string_view::npos) throw IniSyntaxError(number, "is a [section] header without its ']'");
      const std::string name(trim(stripped.substr(1, close - 1)));
      if (name.empty()) throw IniSyntaxError(number, "is a [section] header without a name");
      section = &file[name];
      last_key.clear();
      continue;
    }
    if (section == nullptr) throw IniSyntaxError(number, "comes before the first [section] header");
    const auto sep = stripped.find_first_of("=:");
    if (sep == std::string_view::npos) throw IniSyntaxError(number, "is neither a [section] header nor a key = value setting");
    last_key = to_lower(trim(stripped.substr(0, sep)));
    const std::string value(trim(stripped.substr(sep + 1)));
    nested = value.empty();
    (*section)[last_key] = value;
  }
  return file;
}

IniFile read_ini(const std::filesystem::path& path) {
  const std::string named = "Unable to read the AWS configuration file " + path.string();
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return {};
  // Read as a file, a directory gives no bytes at all: the user would see missing profiles
  // instead of what is wrong.
  if (std::filesystem::is_directory(status)) {
    throw AwsConfigError(named + ": it is a directory, not a file. Move it aside and write the file again (`aws configure`).");
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    if (error == EACCES) {
      throw AwsConfigError(named + ": permission denied. Make it readable by you (chmod u+r " + path.string() + ").");
    }
    throw AwsConfigError(named + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) +
                         ". Check that it is a file you can read.");
  }
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw AwsConfigError(named + ". Check that it is a file you can read.");
  // Worded after the AWS CLI's own refusal, with the line that stopped it.
  const std::string refused = "Unable to parse config file: " + path.string() + ": ";
  try {
    return parse_ini(s.str());
  } catch (const IniSyntaxError& e) {
    throw AwsConfigError(refused + e.what() + ". Correct or remove that line, or write the file again (`aws configure`).");
  } catch (const AwsConfigError& e) {
    throw AwsConfigError(refused + e.what() + ". Move it aside and write the file again (`aws configure`).");
  }
}

std::filesystem::path expand_home(const std::string& path, const EnvLookup& env) {
  if (path.empty() || path[0] != '~') return path;
  std::string home;
  if (auto h = env("HOME")) {
    home = *h;
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (path.size() == 1) return home;
  // The slash is dropped along with the tilde: joining an absolute path would replace `home`
  // instead of extending it.
  if (path[1] == '/') return std::filesystem::path(home) / path.substr(2);
  return path;  // "~user" forms are left alone
}

// A path taken from the variable is expanded too, so it may itself start with "~/".
std::filesystem::path SharedConfigFiles::config_path(const EnvLookup& env) {
  return expand_home(env("AWS_CONFIG_FILE").value_or("~/.aws/config"), env);
}

std::filesystem::path SharedConfigFiles::credentials_path(const EnvLookup& env) {
  return expand_home(env("AWS_SHARED_CREDENTIALS_FILE").value_or("~/.aws/credentials"), env);
}

SharedConfigFiles SharedConfigFiles::load(const EnvLookup& env) {
  SharedConfigFiles files(read_ini(config_path(env)), read_ini(credentials_path(env)));
  files.config_file_ = config_path(env);
  files.credentials_file_ = credentials_path(env);
  return files;
}

namespace {

// A "[profile x]", "[sso-session x]" or "[services x]" header names its kind and its subject
// as two words, split the way botocore splits them (as a shell would): any run of blanks
// between, quotes around the name. Other headers are kept as written.
std::string canonical_section(const std::string& name) {
  for (const std::string_view kind : {"profile", "sso-session", "services"}) {
    if (name.size() <= kind.size() || std::string_view(name).substr(0, kind.size()) != kind) continue;
    if (name[kind.size()] != ' ' && name[kind.size()] != '\t') continue;
    std::string_view subject = trim(std::string_view(name).substr(kind.size()));
    if (const char quote = subject.empty() ? '\0' : subject.front();
        (quote == '"' || quote == '\'') && subject.size() >= 2 && subject.back() == quote) {
      subject = subject.substr(1, subject.size() - 2);
      if (subject.find(quote) != std::string_view::npos) return name;
    } else if (subject.find_first_of(" \t\"'") != std::string_view::npos) {
      return name;
    }
    return std::string(kind) + " " + std::string(subject);
  }
  return name;
}

IniFile with_canonical_sections(IniFile file) {
  IniFile out;
  for (auto& [name, section] : file) {
    auto& into = out[canonical_section(name)];
    for (auto& [key, value] : section) into[key] = std::move(value);
  }
  return out;
}

}  // namespace

SharedConfigFiles::SharedConfigFiles(IniFile config, IniFile credentials)
    : config_(with_canonical_sections(std::move(config))), credentials_(std::move(credentials)) {
  if (auto it = config_.find("default"); it != config_.end()) default_profile_ = it->second;
  if (auto it = config_.find("profile default"); it != config_.end()) {
    for (const auto& [k, v] : it->second) default_profile_[k] = v;
  }
}

const IniSection* SharedConfigFiles::config_profile(const std::string& profile) const {
  if (profile == "default") {
    // Presence is read from the file's sections, not from the merged map, so an empty "[default]"
    // still counts as a profile.
    const bool present = config_.count("default") > 0 || config_.count("profile default") > 0;
    return present ? &default_profile_ : nullptr;
  }
  const auto it = config_.find("profile " + profile);
  return it == config_.end() ? nullptr : &it->second;
}

const IniSection* SharedConfigFiles::credentials_profile(const std::string& profile) const {
  const auto it = credentials_.find(profile);
  return it == credentials_.end() ? nullptr : &it->second;
}

const IniSection* SharedConfigFiles::services_section(const std::string& name) const {
  const auto it = config_.find("services " + name);
  return it == config_.end() ? nullptr : &it->second;
}

const IniSection* SharedConfigFiles::sso_session_section(const std::string& name) const {
  const auto it = config_.find("sso-session " + name);
  return it == config_.end() ? nullptr : &it->second;
}

bool SharedConfigFiles::has_profile(const std::string& profile) const {
  return config_profile(profile) != nullptr || credentials_profile(profile) != nullptr;
}

std::optional<std::string> SharedConfigFiles::config_value(const std::string& profile, const std::string& key) const {
  return setting(config_profile(profile), key);
}

}  // namespace zelko::aws
