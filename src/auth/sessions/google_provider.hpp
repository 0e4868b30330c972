#pragma once
// Signing in through the organisation's Google account: the provider, which caches the
// assertion and the roles of a sign-in of the Google client.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/sessions/google_client.hpp"
#include "auth/sessions/sso_provider.hpp"

namespace zelko {

class GoogleSessionProvider : public SSOSessionProvider {
 public:
  static constexpr const char* ASSUMABLE_ROLES_CACHE_KEY = "assumable_roles";

  GoogleSessionProvider(CLIDefaults defaults, SignInFrom from, GoogleHttp http = GoogleHttp{},
                        NowSeconds now = system_now_seconds(), NowMillis now_ms = system_now_millis());
  ~GoogleSessionProvider() override;

  std::string get_saml_assertion(bool prompt = false, const std::optional<std::string>& mfa = std::nullopt) override;
  std::vector<AssumableRole> get_assumable_roles() override;
  void cleanup_session_cache() override {}

 private:
  Google& client();

  GoogleHttp http_;
  CacheManager session_cache_;
  std::unique_ptr<Google> client_;
};

// The message that ends a run on a Google role value zelko cannot map.
std::string google_role_mismatch_message(const std::string& value, const std::string& saved_to);

}  // namespace zelko
