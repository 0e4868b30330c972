#include "settings/aws_config.hpp"

#include <sys/stat.h>

#include <iostream>

#include "util/atomic_file.hpp"
#include "util/paths.hpp"

namespace zelko {

namespace fs = std::filesystem;

namespace {

constexpr const char* SESSION_TOKEN = "aws_session_token";

std::string config_section(const std::string& profile) { return "profile " + profile; }

// The file must exist before ConfigManager opens it. A new ~/.aws is the user's alone: it is
// about to hold keys.
fs::path ensure_file(const fs::path& path) {
  const fs::path dir = path.parent_path();
  std::error_code ec;
  if (fs::create_directories(dir, ec)) ::chmod(dir.c_str(), 0700);
  if (ec) throw fs::filesystem_error("cannot create", dir, ec);
  create_file_exclusively(path, "");
  return path;
}

// Copies every key of one section into another, each written at once; gives how many.
std::size_t copy_section(ConfigManager& file, const std::string& from, const std::string& to) {
  std::size_t copied = 0;
  for (const auto& key : file.options(from)) {
    file.set_config(to, key, file.get_option(from, key).value_or(std::string()));
    ++copied;
  }
  return copied;
}

}  // namespace

fs::path AWSConfig::credentials_path() { return home_dir() / ".aws" / "credentials"; }

fs::path AWSConfig::config_path() { return home_dir() / ".aws" / "config"; }

AWSConfig::AWSConfig(const Color& color)
    : c_(color),
      // Keys live in the credentials file: it is put back to owner-only on every write, even if
      // it was readable by others before.
      credentials_(ensure_file(credentials_path()), true),
      config_(ensure_file(config_path())) {}

void AWSConfig::write_credentials(const std::string& access_key, const std::string& secret_key,
                                  const std::string& token, const std::string& region,
                                  const std::string& profile_name) {
  const std::string backup = profile_name + AWS_BACKUP_SUFFIX;
  if (credentials_.has_section(profile_name) && !credentials_.has_option(profile_name, SESSION_TOKEN)) {
    std::cout << c_.fg_yl << "\nExisting AWS Profile [" << c_.fg_bl << profile_name << c_.fg_yl
              << "] was found with long-lived access keys in file: ~/.aws/credentials.\nTo avoid overwriting these "
                 "keys, they will be moved under profile: ["
              << c_.fg_bl << backup << c_.fg_yl << "].\n\nThese old keys may be restored with: " << c_.fg_bl
              << "`zelko iam restore`" << c_.fg_yl << "." << c_.rs << std::endl;
    copy_section(credentials_, profile_name, backup);
    copy_section(config_, config_section(profile_name), config_section(backup));
  }

  credentials_.set_config(profile_name, "aws_access_key_id", access_key);
  credentials_.set_config(profile_name, "aws_secret_access_key", secret_key);
  credentials_.set_config(profile_name, SESSION_TOKEN, token);
  config_.set_config(config_section(profile_name), "region", region);
  config_.set_config(config_section(profile_name), "output", std::string("json"));

  std::cout << c_.fg_gr << "\n\nSuccessfully updated: " << credentials_path().string() << c_.rs << "\n"
            << c_.fg_gr << "Successfully updated: " << config_path().string() << c_.rs << std::endl;
}

void AWSConfig::restore(const std::string& profile_name) {
  const std::string backup = profile_name + AWS_BACKUP_SUFFIX;
  const bool keys_restored = copy_section(credentials_, backup, profile_name) > 0;
  copy_section(config_, config_section(backup), config_section(profile_name));

  // Without a section there is no token to drop; the message below says what is missing.
  if (credentials_.has_section(profile_name)) credentials_.remove(profile_name, SESSION_TOKEN);
  credentials_.save();
  config_.save();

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
