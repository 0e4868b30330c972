#include "settings/aws_config.hpp"

#include <sys/stat.h>

#include <iostream>

#include "util/atomic_file.hpp"
#include "util/paths.hpp"

namespace zelko {

namespace fs = std::filesystem;

namespace {

constexpr const char* SESSION_TOKEN = "aws_session_token";

// Both files are created when missing. A new ~/.aws is the user's alone: it is about to hold keys.
fs::path ensure_file(const fs::path& path) {
  const fs::path dir = path.parent_path();
  std::error_code ec;
  if (fs::create_directories(dir, ec)) ::chmod(dir.c_str(), 0700);
  if (ec) throw fs::filesystem_error("cannot create", dir, ec);
  // Never over a symbolic link, even one whose file is missing: the first write creates it.
  if (!fs::is_symlink(fs::symlink_status(path, ec))) create_file_exclusively(path, "");
  return path;
}

}  // namespace

fs::path AWSConfig::credentials_path() { return home_dir() / ".aws" / "credentials"; }

fs::path AWSConfig::config_path() { return home_dir() / ".aws" / "config"; }

AWSConfig::AWSConfig(const Color& color)
    : c_(color),
      // Keys live in the credentials file: it is put back to owner-only on every write, even if
      // it was readable by others before.
      credentials_(ensure_file(credentials_path()), true),
      config_(ensure_file(config_path()), false) {}

std::string AWSConfig::config_section(const IniDocument& config, const std::string& profile) const {
  const std::string section = "profile " + profile;
  if (profile == "default" && config.has_section("default") && !config.has_section(section)) return "default";
  return section;
}

void AWSConfig::write_credentials(const std::string& access_key, const std::string& secret_key,
                                  const std::string& token, const std::string& region,
                                  const std::string& profile_name) {
  const std::string backup = profile_name + AWS_BACKUP_SUFFIX;
  const IniDocument credentials = credentials_.read();
  if (credentials.has_section(profile_name) && !credentials.has_option(profile_name, SESSION_TOKEN)) {
    std::cout << c_.fg_yl << "\nExisting AWS Profile [" << c_.fg_bl << profile_name << c_.fg_yl
              << "] was found with long-lived access keys in file: ~/.aws/credentials.\nTo avoid overwriting these "
                 "keys, they will be moved under profile: ["
              << c_.fg_bl << backup << c_.fg_yl << "].\n\nThese old keys may be restored with: " << c_.fg_bl
              << "`zelko iam restore`" << c_.fg_yl << "." << c_.rs << std::endl;
    credentials_.edit([&](IniDocument& file) { file.copy_section(profile_name, backup); });
    config_.edit([&](IniDocument& file) {
      file.copy_section(config_section(file, profile_name), config_section(file, backup));
    });
  }

  credentials_.edit([&](IniDocument& file) {
    file.set(profile_name, "aws_access_key_id", access_key);
    file.set(profile_name, "aws_secret_access_key", secret_key);
    file.set(profile_name, SESSION_TOKEN, token);
  });
  config_.edit([&](IniDocument& file) {
    const std::string section = config_section(file, profile_name);
    file.set(section, "region", region);
    file.set(section, "output", "json");
  });

  std::cout << c_.fg_gr << "\n\nSuccessfully updated: " << credentials_path().string() << c_.rs << "\n"
            << c_.fg_gr << "Successfully updated: " << config_path().string() << c_.rs << std::endl;
}

void AWSConfig::write_credential_process(const std::string& command, const std::string& region,
                                         const std::string& profile_name) {
  const bool long_lived = credentials_.edit([&](IniDocument& file) {
    if (!file.has_section(profile_name)) return false;
    if (!file.has_option(profile_name, SESSION_TOKEN)) {
      return file.has_option(profile_name, "aws_access_key_id");
    }
    for (const char* key : {"aws_access_key_id", "aws_secret_access_key", SESSION_TOKEN}) file.remove(profile_name, key);
    return false;
  });
  config_.edit([&](IniDocument& file) {
    const std::string section = config_section(file, profile_name);
    file.set(section, "credential_process", command);
    file.set(section, "region", region);
  });
  if (long_lived) {
    std::cout << c_.fg_yl << "\nAWS Profile [" << c_.fg_bl << profile_name << c_.fg_yl
              << "] has long-lived access keys in ~/.aws/credentials; the AWS CLI uses them instead of "
                 "credential_process until they are removed."
              << c_.rs << std::endl;
  }
  std::cout << c_.fg_gr << "Successfully updated: " << config_path().string() << " [" << profile_name << "]" << c_.rs
            << std::endl;
}

void AWSConfig::restore(const std::string& profile_name) {
  const std::string backup = profile_name + AWS_BACKUP_SUFFIX;
  const bool keys_restored =
      credentials_.edit([&](IniDocument& file) { return file.copy_section(backup, profile_name) > 0; });
  config_.edit([&](IniDocument& file) {
    file.copy_section(config_section(file, backup), config_section(file, profile_name));
  });
  // Without a section there is no token to drop; the message below says what is missing.
  credentials_.edit([&](IniDocument& file) { file.remove(profile_name, SESSION_TOKEN); });

  // The keys are what the user gets back; a profile that never had a config section has no
  // config backup, and its keys are restored all the same.
  if (keys_restored) {
    std::cout << c_.fg_gr << "\nRestoration successful!" << c_.rs << std::endl;
  } else {
    std::cout << c_.fg_yl << "\nUnable to restore credentials. Profile: [" << c_.fg_bl << backup << c_.fg_yl
              << "] was not found in either the ~/.aws/credentials or ~/.aws/config files." << c_.rs << std::endl;
  }
}

}  // namespace zelko
