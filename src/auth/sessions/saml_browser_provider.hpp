#pragma once
// Signing in to any SAML 2.0 identity provider (Entra ID, OneLogin, JumpCloud, ADFS, Okta or
// Google through their own pages, ...) in a browser window: the provider's AWS application
// link is opened, the person signs in there however the provider asks, and the assertion it
// posts towards AWS is taken before it leaves the machine (browser_sign_in.hpp). Roles come
// from the assertion's AWS role attribute, in either order of its two ARNs.

#include <optional>
#include <string>
#include <vector>

#include "auth/sessions/sso_provider.hpp"

namespace zelko {

// The roles of an assertion whose role values pair a SAML provider ARN with a role ARN in
// either order; values of another provider than `provider_name` (when given), or of roles
// outside zelko's naming, are passed to `on_skipped`.
std::vector<AssumableRole> read_saml_roles(const std::string& assertion_xml, const std::string& provider_name,
                                           const std::function<void(const std::string&)>& on_skipped);

// The setting (an extras key of the defaults) that signs Okta and Google users in through
// their provider's pages in the browser.
inline constexpr const char* BROWSER_SIGN_IN_KEY = "browser-sign-in";
bool browser_sign_in_chosen(const CLIDefaults& defaults);

// The browser sign-in's settings for a user: the SAML provider's own, or the application link
// an Okta or Google user's settings name (with the provider name read from the assertion).
SamlProviderConfig browser_sign_in_config(const CLIDefaults& defaults);

class SamlBrowserSessionProvider : public SSOSessionProvider {
 public:
  SamlBrowserSessionProvider(CLIDefaults defaults, SignInFrom from, NowSeconds now = system_now_seconds(),
                             NowMillis now_ms = system_now_millis());

  std::string get_saml_assertion(bool prompt = false, const std::optional<std::string>& mfa = std::nullopt) override;
  std::vector<AssumableRole> get_assumable_roles() override;
  // The browser profile keeps the provider's own session; zelko keeps none of its own.
  void cleanup_session_cache() override {}

 private:
  SamlProviderConfig config_;
};

}  // namespace zelko
