#pragma once
// The setup questions of each identity provider's settings record.

#include <optional>
#include <string>
#include <vector>

#include "settings/cli_defaults.hpp"

namespace zelko {

inline const std::vector<std::string> SUPPORTED_OKTA_FACTOR_TYPES = {"GOOGLE", "OKTA"};
inline constexpr const char* OKTA_APP_LINK_DESC =
    "This is the 'Embed URL' linked to your OKTA SAML integration with AWS. For more details see the Zelko Docs OKTA "
    "setup guide.";
inline constexpr const char* OKTA_MFA_TYPE_DESC =
    "Your OKTA administrator selects specific MFA types that are supported for OKTA. For instance, GOOGLE = Google "
    "Authenticator Mobile application. OKTA = Okta Verify - Push MFA.";

struct BastionSetup {
  static BastionProviderConfig configure(bool mfa_enabled = false);
  static std::string get_profile();
};

struct GoogleSetup {
  static GoogleProviderConfig configure(bool mfa_enabled = false);
  static std::string get_idp_id();
  static std::string get_sp_id();
};

struct OktaSetup {
  static OktaProviderConfig configure(bool mfa_enabled = false);
  static std::string get_app_link();
  static std::string get_factor_type();
  // The Okta address of an embed link: its own https host (with the port when not 443). Only
  // hosts ending in ".com" are accepted; a link with user info, another scheme or no such host
  // ends the run.
  static std::string base_url(const std::string& app_link);
};

struct SamlSetup {
  static SamlProviderConfig configure();
  // The provider's AWS application link: an https address.
  static std::string get_app_link();
  // The SAML provider's name in IAM (word characters, as role values name it).
  static std::string get_provider_name();
};

struct ProviderConfigFactory {
  static std::optional<ProviderConfig> instance(Provider provider, bool mfa_enabled = false);
};

}  // namespace zelko
