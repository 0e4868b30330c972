#pragma once
// The AWS CLI's own files, ~/.aws/credentials and ~/.aws/config: temporary credentials written
// into a profile so that other tools can use them, with the long-lived keys they replace kept
// aside under "<profile>-zelko-backup" until `zelko iam restore` puts them back. Only the keys
// written are touched; the rest of both files belongs to the user and other tools.

#include <filesystem>
#include <string>

#include "io/color.hpp"
#include "settings/ini_document.hpp"

namespace zelko {

inline constexpr const char* AWS_BACKUP_SUFFIX = "-zelko-backup";

class AWSConfig {
 public:
  // Creates the two files (and ~/.aws) when missing; `color` colours the messages.
  explicit AWSConfig(const Color& color = Color());

  void write_credentials(const std::string& access_key, const std::string& secret_key, const std::string& token,
                         const std::string& region, const std::string& profile_name = "default");
  // Makes the profile get its credentials by running `command` (the AWS CLI's
  // credential_process) instead of from keys on disk. Temporary keys an earlier export left in
  // the credentials file under that profile are removed, since they would win over the
  // command; long-lived keys there are kept and named in a warning.
  void write_credential_process(const std::string& command, const std::string& region,
                                const std::string& profile_name);
  // Puts the backed-up keys back into the profile and drops its session token.
  void restore(const std::string& profile_name);

  static std::filesystem::path credentials_path();
  static std::filesystem::path config_path();

 private:
  // The profile's section in the config file: "profile <name>", except that the default
  // profile keeps a "[default]" section it already has (the AWS CLI reads only one of the two).
  std::string config_section(const IniDocument& config, const std::string& profile) const;

  Color c_;
  IniFileOnDisk credentials_;
  IniFileOnDisk config_;
};

}  // namespace zelko
