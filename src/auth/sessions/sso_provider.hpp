#pragma once
// What the single-sign-on providers share: the identity provider hands out a SAML assertion
// that lists every role the user may take in every account; STS AssumeRoleWithSAML turns it
// into temporary credentials for one role. The assertion is cached for a few minutes so that
// a burst of role sessions (login, several environments) needs one sign-in.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/sessions/session_provider.hpp"
#include "aws/sts.hpp"

namespace zelko {

inline constexpr const char* SAML_ASSERTION_CACHE_KEY = "assertion";
// Milliseconds since the assertion entry was last written.
inline constexpr std::int64_t SAML_ASSERTION_MAX_AGE = 300000;
inline constexpr int SAML_ROLE_SESSION_SECONDS = 3500;
inline constexpr const char* SAML_ASSERTION_NAMESPACE = "urn:oasis:names:tc:SAML:2.0:assertion";
inline constexpr const char* AWS_ROLE_ATTRIBUTE = "https://aws.amazon.com/SAML/Attributes/Role";

// The identity providers write the two ARNs of a role value in different orders.
enum class RoleValueLayout {
  ProviderThenRole,  // Okta
  RoleThenProvider,  // Google
};

// The pattern a role value must match to be read in that layout.
const std::string& role_value_pattern(RoleValueLayout layout);

// The values of the AWS role attribute in document order. Throws std::runtime_error when the
// text is not XML or has no role attribute.
std::vector<std::string> role_attribute_values(const std::string& assertion_xml);

// One value as a role; nothing when it does not match the layout's pattern.
std::optional<AssumableRole> read_role_value(const std::string& value, RoleValueLayout layout);

// Every role of the assertion in document order. Values of the back end's own role are
// skipped; `on_mismatch` is called with every other value that does not match.
std::vector<AssumableRole> read_assumable_roles(const std::string& assertion_xml, RoleValueLayout layout,
                                                const std::function<void(const std::string&)>& on_mismatch);

// The warning for an Okta role value that zelko cannot map.
std::string okta_role_mismatch_warning(const std::string& value);

using NowMillis = std::function<std::int64_t()>;
NowMillis system_now_millis();

class SSOSessionProvider : public SessionProvider {
 public:
  static constexpr int _MAX_ATTEMPTS = 5;

  SSOSessionProvider(CLIDefaults defaults, SignInFrom from, NowSeconds now = system_now_seconds(),
                     NowMillis now_ms = system_now_millis());

  // A role session for the environment, under the cross-process sign-in lock.
  aws::Session get_session(const GlobalEnvironment& env, bool prompt, bool exit_on_fail = true,
                           const std::optional<std::string>& mfa = std::nullopt) override;

  // A fresh assertion (decoded XML text), signing in as needed; `prompt` forces a new sign-in.
  virtual std::string get_saml_assertion(bool prompt = false, const std::optional<std::string>& mfa = std::nullopt) = 0;

 protected:
  // The STS exchange; tests put a scripted one in its place.
  virtual aws::AssumeRoleWithSamlResult assume_role_with_saml(const aws::AssumeRoleWithSamlRequest& request);

  const CacheManager& assertion_cache() const { return assertion_cache_; }
  // The roles a provider's session cache keeps under `key` while younger than a week; nothing
  // when they are missing, older or of another shape.
  std::optional<std::vector<AssumableRole>> cached_roles(const CacheManager& cache, const std::string& key) const;
  const std::shared_ptr<const CacheCipher>& vault() const { return vault_; }

  NowMillis now_ms_;

 private:
  ZelkoAWSSession new_credentials(const GlobalEnvironment& env, bool prompt, bool exit_on_fail,
                                  const std::optional<std::string>& mfa);
  // The cached assertion while it is young enough, else a new one (stored).
  std::string current_assertion(bool prompt, const std::optional<std::string>& mfa);
  aws::AssumeRoleWithSamlResult exchange(const GlobalEnvironment& env, const std::string& assertion);

  std::shared_ptr<const CacheCipher> vault_;
  CacheManager role_sessions_;
  CacheManager assertion_cache_;
  std::once_flag sts_once_;
  std::unique_ptr<aws::StsClient> sts_;
};

}  // namespace zelko
