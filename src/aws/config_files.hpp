#pragma once
// The shared AWS files: ~/.aws/config ("[default]", "[profile name]", "[services name]")
// and ~/.aws/credentials ("[name]"), or the files named by AWS_CONFIG_FILE and
// AWS_SHARED_CREDENTIALS_FILE. Read like botocore reads them: keys are case-insensitive,
// "=" or ":" separate key and value, full-line comments start with '#' or ';', and an
// indented block under an empty value holds nested settings, stored as "parent.key".

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelko::aws {

// Reads one environment variable; an empty value counts as unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
EnvLookup process_environment();

using IniSection = std::map<std::string, std::string>;
using IniFile = std::map<std::string, IniSection>;  // section name -> settings

IniFile parse_ini(std::string_view text);
// The value of `key` in the section; an absent section, key or empty value gives nothing.
std::optional<std::string> setting(const IniSection* section, const std::string& key);
// A missing file reads as empty; an unreadable one is an AwsConfigError.
IniFile read_ini(const std::filesystem::path& path);

class SharedConfigFiles {
 public:
  SharedConfigFiles() = default;
  SharedConfigFiles(IniFile config, IniFile credentials);

  // Reads the two files from their configured or default places.
  static SharedConfigFiles load(const EnvLookup& env);
  static std::filesystem::path config_path(const EnvLookup& env);
  static std::filesystem::path credentials_path(const EnvLookup& env);

  // The profile's settings from the config file ("[profile x]"; "[default]" or
  // "[profile default]" for default), or nullptr.
  const IniSection* config_profile(const std::string& profile) const;
  // The profile's section of the credentials file ("[x]"), or nullptr.
  const IniSection* credentials_profile(const std::string& profile) const;
  // A "[services name]" section of the config file, or nullptr.
  const IniSection* services_section(const std::string& name) const;
  // A "[sso-session name]" section of the config file, or nullptr.
  const IniSection* sso_session_section(const std::string& name) const;

  bool has_profile(const std::string& profile) const;
  // Where the two files were read from (empty when they were given as text).
  const std::filesystem::path& config_file() const { return config_file_; }
  const std::filesystem::path& credentials_file() const { return credentials_file_; }
  // The value of `key` for the profile, from the config file.
  std::optional<std::string> config_value(const std::string& profile, const std::string& key) const;

 private:
  IniFile config_;
  IniFile credentials_;
  IniSection default_profile_;  // [default] merged with [profile default]
  std::filesystem::path config_file_;
  std::filesystem::path credentials_file_;
};

// "~/x" with the home directory from HOME (or the password database).
std::filesystem::path expand_home(const std::string& path, const EnvLookup& env);

}  // namespace zelko::aws
