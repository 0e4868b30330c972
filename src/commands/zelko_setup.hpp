#pragma once
// Setting zelko up for a user: how they sign in, which roles in which accounts they may
// assume, their defaults, and two organisation-wide values, saved as the defaults record.
// Also serves the role prompt of start-up.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/secrets_manager.hpp"
#include "auth/sessions/session_provider.hpp"
#include "cli/vocabulary.hpp"
#include "settings/cli_defaults.hpp"

namespace zelko {

inline constexpr const char* MFA_DESC = "Set to true if this user requires Multi-factor authentication.";
inline constexpr const char* AUTO_MFA_DESC =
    "By enabling this option you will never be prompted for MFA. Instead zelko will save your multi-factor secret in "
    "your OS keychain and generated one-time passcodes on your behalf. You will need your MFA secret handy. **Your MFA "
    "secret is a long password-like string, it is NOT the six-digit code that is regularly rotated.**";

// Sign-ins for the web interface's own command cannot prompt at a terminal.
inline SignInFrom sign_in_from(const std::optional<CliCommand>& command) {
  return command && *command == vocab::UI ? SignInFrom::WebInterface : SignInFrom::Terminal;
}

class ZelkoSetup {
 public:
  // `command`: the invocation's command, which is all the session providers consult.
  explicit ZelkoSetup(std::optional<CliCommand> command);

  // Each fills its part of the record in place and returns it.
  CLIDefaults& configure_auth(CLIDefaults& defaults, bool configure_provider = true);
  CLIDefaults& configure_extras(CLIDefaults& defaults);
  CLIDefaults& configure_roles(CLIDefaults& defaults, const std::optional<RunEnv>& run_env = std::nullopt,
                               const std::optional<Role>& role = std::nullopt);
  CLIDefaults& configure_preferences(CLIDefaults& defaults);
  CLIDefaults& configure_zelko_defaults(CLIDefaults& defaults);

  // The roles the configured provider can assume (the stored record when none is given).
  std::vector<AssumableRole> get_assumable_roles(const std::optional<CLIDefaults>& defaults = std::nullopt);

  static void save_defaults(const CLIDefaults& defaults);
  static CLIDefaults get_defaults();
  static void print_role_table(const std::vector<AssumableRole>& roles);
  // One row per account: "<first five digits> [REDACTED]", its environment, its role names.
  static std::vector<std::vector<std::string>> role_table_rows(const std::vector<AssumableRole>& roles);

 private:
  SessionManager& session_manager(const CLIDefaults& defaults);
  SecretsManager& secrets();

  std::optional<CliCommand> command_;
  std::unique_ptr<SecretsManager> secrets_;
  std::unique_ptr<SessionProviderFactory> provider_factory_;
  std::unique_ptr<SessionManager> session_manager_;
  // A bastion user's MFA secret, asked before the IAM user name is known; stored under that
  // name once the role listing has found it, which is the name code generation looks up.
  std::optional<std::string> pending_mfa_secret_;
};

}  // namespace zelko
