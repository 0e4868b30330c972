#pragma once
// The Google client. Google offers no programmatic sign-in for SAML applications, so the
// client walks its HTML sign-in pages as a browser would: the user name and password forms,
// whichever second step Google asks for, and the final page that posts the SAML assertion to
// AWS. The shape of those pages (form ids, input names, challenge paths) is all this code can
// rely on.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "auth/sessions/okta_provider.hpp"
#include "auth/sessions/u2f.hpp"

namespace zelko {

// A sign-in that Google refused, with a message for the user.
class ExpectedGoogleException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GoogleConfig {
  std::string username;
  std::optional<std::string> password;
  std::string idp_id;
  std::string sp_id;
  std::optional<std::string> bg_response;
};

// The sign-in service (build setting, or ZELKO_GOOGLE_BASE_URL) and the service phone prompts
// wait on (ZELKO_GOOGLE_PROMPT_BASE_URL); both must be https addresses.
std::string google_base_url();
std::string google_prompt_base_url();

// Form fields in page order; setting a name that is there replaces its value.
class FormFields {
 public:
  void set(const std::string& name, const std::string& value);
  void erase(const std::string& name);
  bool has(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
  std::string encoded() const;

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// How the client reaches Google, as for Okta: HTTPS only, time limits, the environment's CA
// bundle; tests replace the transport, the waits and the security-key signer.
struct GoogleHttp {
  OktaHttp http = OktaHttp::standard();
  U2fSigner u2f = U2fSigner::standard();
};

// The challenge of a security-key page (standard Base64 text) as U2F carries it: URL-safe,
// without padding.
std::string u2f_challenge(const std::string& challenge_text);
// The key handles of a security-key challenge's data: Base64 strings anywhere inside its
// arrays, re-encoded URL-safe, except the challenge itself.
std::vector<std::string> u2f_key_handles(const nlohmann::json& data, const std::string& challenge);
// The first "appid" member anywhere in the data, also inside strings that hold JSON.
std::optional<std::string> u2f_app_id(const nlohmann::json& data);

class Google {
 public:
  // Redirects followed for one request before the sign-in gives up.
  static constexpr int MAX_REDIRECTS = 20;
  // Generated authenticator codes tried while Google keeps rejecting them.
  static constexpr int MAX_TOTP_ATTEMPTS = 5;
  // Waits on an unanswered phone prompt before giving up on it.
  static constexpr int MAX_PROMPT_WAITS = 120;
  static constexpr int U2F_ATTEMPTS = 5;

  // Questions go to `prompter`, the terminal when none is given.
  Google(GoogleConfig config, bool save_failure, CLIDefaults defaults, SecretsManager* secrets,
         GoogleHttp http = GoogleHttp{}, std::shared_ptr<SignInPrompter> prompter = nullptr);
  ~Google();

  std::string login_url() const;
  void do_login();
  // The assertion as decoded bytes; signs in first when no sign-in has finished yet.
  std::string parse_saml();

  const std::string& base_url() const { return base_url_; }

 private:
  struct Page;
  struct Session;

  Page get(const std::string& url);
  Page post(const std::string& url, const FormFields& fields);
  Page post_json(const std::string& url, const nlohmann::json& body, bool allow_server_error);
  Page send(std::string method, std::string url, std::string body, const std::string& content_type,
            bool allow_server_error);

  void check_extra_step(const Page& page) const;
  Page handle_captcha(const Page& page, FormFields payload);
  Page handle_selectchallenge(const Page& page);
  Page handle_totp(const Page& page);
  Page handle_sms(const Page& page);
  Page handle_prompt(const Page& page);
  Page handle_sk(const Page& page);
  Page handle_iap(const Page& page);
  Page handle_dp(const Page& page);
  std::string totp_code();
  void check_facet(const std::string& app_id, const std::string& facet);

  GoogleConfig config_;
  CLIDefaults defaults_;
  SecretsManager* secrets_;
  GoogleHttp http_;
  std::shared_ptr<SignInPrompter> prompter_;
  std::string base_url_;
  std::unique_ptr<Session> session_;
  std::string cont_;
  std::unique_ptr<Page> session_state_;
};

}  // namespace zelko
