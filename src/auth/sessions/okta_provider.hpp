#pragma once
// Signing in through the organisation's Okta: user name, password and, where Okta demands
// it, a second factor (a TOTP code or an Okta Verify push). The Okta session then opens the
// embed link of the organisation's AWS application, whose page carries the SAML assertion.
// The Okta session is cached (encrypted), so later runs get assertions without a sign-in for
// as long as Okta keeps the session alive.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "auth/sessions/sso_provider.hpp"
#include "auth/sessions/u2f.hpp"
#include "aws/http.hpp"

namespace zelko {

// An Okta sign-in: the session ID (the "sid" cookie) and the one-time token it was made from.
struct OktaSession {
  std::optional<std::string> session_id;
  std::optional<std::string> session_token;
};
void to_json(nlohmann::json& j, const OktaSession& s);
void from_json(const nlohmann::json& j, OktaSession& s);

// The largest sign-in page or answer taken in (Okta's and Google's are a few hundred KiB).
inline constexpr std::size_t MAX_SIGN_IN_ANSWER_BYTES = std::size_t{8} << 20;

// How the Okta client reaches Okta: HTTPS only, with time limits, trusting the CA bundle the
// environment names. Tests replace the transport and the waits.
struct OktaHttp {
  std::shared_ptr<aws::HttpTransport> transport;
  std::function<void(std::chrono::milliseconds)> sleep;

  // The shared curl transport and real waits.
  static OktaHttp standard();
};

// A source of an Okta session.
class OktaAuth {
 public:
  explicit OktaAuth(const CLIDefaults& defaults, OktaHttp http = OktaHttp::standard());
  virtual ~OktaAuth() = default;

  const std::string& app_link() const { return app_link_; }
  // The Okta host, as the embed link names it.
  const std::string& base_url() const { return base_url_; }
  std::optional<std::string> factor_type() const { return factor_type_; }
  virtual OktaSession get_session() = 0;

  const OktaHttp& http() const { return http_; }

 private:
  std::string app_link_;
  std::string base_url_;
  std::optional<std::string> factor_type_;
  OktaHttp http_;
};

// A session that was signed in before (the cached one).
class OktaSessionAuth final : public OktaAuth {
 public:
  OktaSessionAuth(const CLIDefaults& defaults, OktaSession session, OktaHttp http = OktaHttp::standard())
      : OktaAuth(defaults, std::move(http)), session_(std::move(session)) {}
  OktaSession get_session() override { return session_; }

 private:
  OktaSession session_;
};

// A new sign-in with user name, password and an optional code; signs in at most once.
class OktaPrimaryAuth final : public OktaAuth {
 public:
  // Okta Verify push polling ends on Okta's own time-out; this many polls (0.5 s apart) end it
  // as a time-out should Okta never give one.
  static constexpr int MAX_PUSH_POLLS = 600;

  // Questions go to `prompter`, the terminal when none is given; security keys are asked
  // through `webauthn`, the attached keys (libfido2) when none is given.
  OktaPrimaryAuth(const CLIDefaults& defaults, std::optional<std::string> password, std::optional<std::string> mfa,
                  OktaHttp http = OktaHttp::standard(), std::shared_ptr<SignInPrompter> prompter = nullptr,
                  std::shared_ptr<const WebAuthnSigner> webauthn = nullptr);
  OktaSession get_session() override;

 private:
  std::optional<std::string> sign_in();
  std::optional<std::string> second_factor(const nlohmann::json& factors, const std::string& state_token);
  std::optional<std::string> verify(const nlohmann::json& factor, const std::string& state_token);
  std::optional<std::string> verify_webauthn(const nlohmann::json& factor, const std::string& state_token);

  std::string user_;
  std::optional<std::string> password_;
  std::optional<std::string> mfa_;
  std::shared_ptr<SignInPrompter> prompter_;
  std::shared_ptr<const WebAuthnSigner> webauthn_;
  std::optional<OktaSession> session_;
};

// Fetches SAML assertions through the embed link with the session of an auth object.
class Okta {
 public:
  // A redirect chain longer than this is refused.
  static constexpr int MAX_REDIRECTS = 10;

  explicit Okta(std::shared_ptr<OktaAuth> auth);
  // The assertion as Base64 text; InvalidSessionError when the page holds none worth using.
  std::string get_assertion();

 private:
  std::shared_ptr<OktaAuth> auth_;
  std::string app_link_;
  std::string base_url_;
};

// The part of an Okta page that carries the assertion: the value of the last input named
// "SAMLResponse", empty when there is none.
std::string saml_response_of_page(const std::string& html);

class OktaSessionProvider : public SSOSessionProvider {
 public:
  static constexpr const char* _SESSION_CACHE_KEY = "session";
  static constexpr const char* ASSUMABLE_ROLES_CACHE_KEY = "assumable_roles";
  // Rounds of signing in anew while the embed link keeps giving no assertion.
  static constexpr int MAX_ASSERTION_ROUNDS = 2;

  OktaSessionProvider(CLIDefaults defaults, SignInFrom from, OktaHttp http = OktaHttp::standard(),
                      NowSeconds now = system_now_seconds(), NowMillis now_ms = system_now_millis());

  Okta get_sso_session(bool prompt = false, const std::optional<std::string>& mfa = std::nullopt);
  std::string get_saml_assertion(bool prompt = false, const std::optional<std::string>& mfa = std::nullopt) override;
  std::vector<AssumableRole> get_assumable_roles() override;
  void cleanup_session_cache() override;

 private:
  bool in_web_interface() const;
  std::optional<OktaSession> cached_okta_session();
  std::string sign_in_code(const std::string& user);
  std::shared_ptr<OktaPrimaryAuth> primary_auth(const std::optional<std::string>& password,
                                                const std::optional<std::string>& code);

  OktaHttp http_;
  CacheManager session_cache_;
  std::mutex prompt_lock_;
};

}  // namespace zelko
