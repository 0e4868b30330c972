#pragma once
// One INI file: the settings file ~/.zelko/config, or the AWS CLI's credentials and config
// files. Sections and keys that zelko does not touch are kept as they are.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "io/color.hpp"

#include <memory>

namespace zelko {

// A key of the settings file, addressed by its section's header and its own name.
struct ConfigKey {
  const char* section;
  const char* key;
};

namespace Config::Section {
struct Okta {
  static constexpr const char* NAME = "OKTA";
  static constexpr ConfigKey APP_LINK{NAME, "app_link"}, FACTOR_TYPE{NAME, "factor_type"};
};
struct Google {
  static constexpr const char* NAME = "GOOGLE";
  static constexpr ConfigKey IDP_ID{NAME, "identity_provider_id"}, SP_ID{NAME, "service_provider_id"};
};
struct Bastion {
  static constexpr const char* NAME = "BASTION";
  static constexpr ConfigKey PROFILE{NAME, "profile"};
};
struct Zelko {
  static constexpr const char* NAME = "ZELKO";
  static constexpr ConfigKey MFA_ENABLED{NAME, "mfa_enabled"}, AUTO_MFA{NAME, "auto_mfa"},
      COLORS_ENABLED{NAME, "colors_enabled"}, REPORT_ERRORS{NAME, "report_errors"}, AWS_REGION{NAME, "aws_region"},
      AUTO_UPGRADE{NAME, "auto_upgrade"}, USAGE_TRACKING{NAME, "anonymous_metrics_enabled"},
      // Minutes an unlocked encrypted keyring stays unlocked for the next runs; absent or 0: not at all.
      KEYRING_KEEP_MINUTES{NAME, "keyring_keep_minutes"};
};
}  // namespace Config::Section

// An example embed link that no real application link equals.
inline constexpr const char* FAKE_OKTA_APP_LINK =
    "https://your-company.okta.com/home/amazon_aws/0oa0example0000000000/272";
inline constexpr const char* FAKE_GOOGLE_IDP_ID = "N0tre4le3";
inline constexpr const char* FAKE_GOOGLE_SP_ID = "12345678010";

// The settings file written when none exists, in this order.
const std::string& EMPTY_CONFIG();

std::filesystem::path config_override_file_path();  // ~/.zelko/config

class ConfigManager {
 public:
  using Value = std::variant<std::string, bool>;

  // The file must exist. An `owner_only` file holds secrets: every write puts it back to
  // mode 0600, whatever mode it had before.
  explicit ConfigManager(std::filesystem::path config_file, bool owner_only = false);
  ~ConfigManager();
  ConfigManager(ConfigManager&&) noexcept;

  // Re-reads the file, sets one value in the key's section and writes the file back.
  // The section must already exist.
  void set(const ConfigKey& key, const Value& val);
  std::optional<std::string> get_property(const ConfigKey& key,
                                          const std::optional<std::string>& dflt = std::nullopt) const;
  std::optional<std::string> get_option(const std::string& section, const std::string& option,
                                        const std::optional<std::string>& dflt = std::nullopt) const;
  // Asks with a remembered answer: a stored non-empty value is offered first (unless
  // force_prompt); a changed answer is written back. With nothing stored and no force, the
  // answer is returned as get_it gave it and nothing is written.
  Value get_or_prompt(const ConfigKey& key, const std::function<Value()>& get_it,
                      const Color& colours = prompt_colours(), bool force_prompt = false,
                      const std::optional<std::string>& desc = std::nullopt);
  // Colours of get_or_prompt's own lines unless told otherwise: on for macOS terminals.
  static Color prompt_colours();

  // As set, adding a missing section first.
  void set_config(const std::string& section, const std::string& option, const Value& value);
  bool has_section(const std::string& section) const;
  bool has_option(const std::string& section, const std::string& option) const;
  std::vector<std::string> sections() const;
  std::vector<std::string> options(const std::string& section) const;
  // Removes a key from the loaded content; the file changes at the next save().
  void remove(const std::string& section, const std::string& option);
  void save();

  const std::filesystem::path& path() const { return path_; }

  // Creates the settings file from the template when missing, then opens it.
  static ConfigManager zelko();

 private:
  void load();
  void write_locked();
  static std::string text_of(const Value& v);

  std::filesystem::path path_;
  bool owner_only_ = false;
  mutable std::mutex lock_;
  struct Ini;
  std::unique_ptr<Ini> ini_;
};

}  // namespace zelko
