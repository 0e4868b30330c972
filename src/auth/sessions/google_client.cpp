// The Google client: the requests of one sign-in, the user name and password pages, and the
// dispatch to the second step Google asks for.

#include "auth/sessions/google_pages.hpp"

#include <system_error>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "build_settings.hpp"
#include "util/errors.hpp"
#include "util/log.hpp"

namespace zelko {

using namespace google_pages;

Google::Google(GoogleConfig config, bool, CLIDefaults defaults, SecretsManager* secrets, GoogleHttp http,
               std::shared_ptr<SignInPrompter> prompter)
    : config_(std::move(config)),
      defaults_(std::move(defaults)),
      secrets_(secrets),
      http_(std::move(http)),
      prompter_(prompter ? std::move(prompter) : terminal_prompter()),
      base_url_(google_base_url()) {}

Google::~Google() = default;

std::string Google::login_url() const {
  return base_url_ + "/o/saml2/initsso?idpid=" + url_encode(config_.idp_id) + "&spid=" + url_encode(config_.sp_id) +
         "&forceauthn=false";
}

Google::Page Google::send(std::string method, std::string url, std::string body, const std::string& content_type,
                          bool allow_server_error) {
  aws::HttpResponse response;
  bool done = false;
  for (int hop = 0; hop <= MAX_REDIRECTS; ++hop) {
    const auto parsed = aws::parse_url(url);
    if (!parsed || parsed->scheme != "https") {
      throw std::runtime_error("Google's sign-in led to " + (parsed ? parsed->origin() : url) +
                               ", which is not an https address; zelko only signs in over https.");
    }
    aws::HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = {{"User-Agent", ZELKO_GOOGLE_USER_AGENT}};
    if (const std::string cookie = session_->header_for(to_lower(parsed->host)); !cookie.empty()) {
      request.headers.emplace_back("Cookie", cookie);
    }
    if (session_->posted && session_->referer) request.headers.emplace_back("Referer", *session_->referer);
    if (method == "POST") {
      request.headers.emplace_back("Content-Type", content_type);
      request.body = body;
      request.fresh_connection = true;
    }
    try {
      response = http_.http.transport->send(request);
    } catch (const aws::TransferFailure& e) {
      throw SignInError(SignInFailure::Network,
                        e.timed_out() ? "The connection timed out, please try again."
                                      : "There was a connection error, check your network settings.",
                        SignInReport::Logged);
    }
    for (const auto& [name, value] : response.headers) {
      if (to_lower(name) == "set-cookie") session_->keep(value, to_lower(parsed->host));
    }
    const auto location = response.header("Location");
    if (response.status < 300 || response.status >= 400 || !location || location->empty()) {
      done = true;
      break;
    }
    url = resolve(*location, url);
    if (response.status == 303 || ((response.status == 301 || response.status == 302) && method == "POST")) {
      method = "GET";
      body.clear();
    }
  }
  if (!done) {
    throw SignInError(SignInFailure::Failed, "The number of redirects exceeded the maximum allowed.",
                      SignInReport::Logged);
  }
  if (response.status == 403) throw ExpectedGoogleException(reason_phrase(403) + " accessing " + url);
  if (response.status >= 400 && !(allow_server_error && response.status >= 500)) {
    throw std::runtime_error(std::to_string(response.status) + " " + reason_phrase(response.status) +
                             " Error for url: " + without_query(url));
  }
  session_->referer = url;
  return Page{url, response.status, std::move(response.body), nullptr};
}

Google::Page Google::get(const std::string& url) { return send("GET", url, {}, {}, false); }

Google::Page Google::post(const std::string& url, const FormFields& fields) {
  Page page = send("POST", url, fields.encoded(), "application/x-www-form-urlencoded", false);
  session_->posted = true;
  return page;
}

Google::Page Google::post_json(const std::string& url, const nlohmann::json& body, bool allow_server_error) {
  return send("POST", url, body.dump(), "application/json", allow_server_error);
}

void Google::check_extra_step(const Page& page) const {
  if (page.body.find(EXTRA_STEP) == std::string::npos) return;
  Page copy = page;
  if (xmlNode* message = copy.html().first("//*[@id='contactAdminMessage']")) {
    throw ExpectedGoogleException(text(message));
  }
}

void Google::do_login() {
  session_ = std::make_unique<Session>();
  session_state_.reset();

  Page first = get(login_url());
  cont_ = first.html().input_value("continue").value_or(std::string());
  xmlNode* login_form = first.html().first("//form[@id='gaia_loginform']");
  if (login_form == nullptr) {
    throw ExpectedGoogleException("Google's sign-in page has no sign-in form; check the Identity Provider ID and "
                                  "Service Provider ID of your zelko setup.");
  }
  const std::string email_url = resolve(node_attribute(login_form, "action"), first.url);
  FormFields payload = named_inputs(first.html(), login_form);
  payload.set("Email", config_.username);
  if (payload.has("PersistentCookie")) payload.set("PersistentCookie", "yes");
  if (payload.has("TrustDevice")) payload.set("TrustDevice", "on");
  Page answer = post(email_url, payload);

  std::string password_url;
  xmlNode* form = answer.html().first("//form[@id='gaia_loginform']");
  if (form != nullptr) {
    password_url = resolve(node_attribute(form, "action"), answer.url);
  } else {
    form = answer.html().first("//form[@id='challenge']");
    password_url = on_base(base_url_, node_attribute(form, "action"));
  }
  const FormFields password_form = named_inputs(answer.html(), form);
  for (const auto& [name, value] : password_form.items()) payload.set(name, value);
  payload.set("Passwd", config_.password.value_or(std::string()));
  Page page = post(password_url, payload);

  const bool captcha = page.html().first("//input[@name='identifier-captcha-input']") != nullptr;
  if (!captcha && page.html().first("//*[contains(concat(' ', normalize-space(@class), ' '), ' error-msg ')]")) {
    throw ExpectedGoogleException(INVALID_CREDENTIALS);
  }
  if (page.url.find("signin/rejected") != std::string::npos) {
    throw ExpectedGoogleException(
        "Default value of parameter `bgresponse` has not accepted.\n"
        "                Please visit login URL " +
        login_url() +
        ", open the web inspector and execute document.bg.invoke() in the console.\n"
        "                Then, set --bg-response to the function output.");
  }
  check_extra_step(page);

  if (captcha) {
    page = handle_captcha(page, payload);
    if (page.html().first("//*[contains(concat(' ', normalize-space(@class), ' '), ' error-msg ')]")) {
      throw ExpectedGoogleException(INVALID_CREDENTIALS);
    }
    check_extra_step(page);
    if (page.html().first("//input[@name='logincaptcha']")) throw ExpectedGoogleException("Invalid captcha");
  }

  if (page.url.find("selectchallenge/") != std::string::npos) page = handle_selectchallenge(page);

  if (page.url.find("challenge/totp/") != std::string::npos) {
    page = handle_totp(page);
    for (int attempt = 1; page.html().first("//span[@id='errorMsg']") != nullptr; ++attempt) {
      log::error("{}", text(page.html().first("//span[@id='errorMsg']")));
      if (attempt >= MAX_TOTP_ATTEMPTS) {
        throw ExpectedGoogleException("Google did not accept " + std::to_string(attempt) +
                                      " authenticator codes in a row; check the MFA secret or the time of this "
                                      "machine.");
      }
      page = handle_totp(page);
    }
  } else if (page.url.find("challenge/ipp/") != std::string::npos) {
    page = handle_sms(page);
  } else if (page.url.find("challenge/az/") != std::string::npos) {
    page = handle_prompt(page);
  } else if (page.url.find("challenge/sk/") != std::string::npos) {
    page = handle_sk(page);
  } else if (page.url.find("challenge/iap/") != std::string::npos) {
    page = handle_iap(page);
  } else if (page.url.find("challenge/dp/") != std::string::npos) {
    page = handle_dp(page);
  } else if (page.url.find("challenge/ootp/5") != std::string::npos) {
    throw NotImplementedError("Offline Google App OOTP not implemented");
  }
  session_state_ = std::make_unique<Page>(std::move(page));
}

std::string Google::parse_saml() {
  if (!session_state_) do_login();
  const auto value = session_state_->html().input_value("SAMLResponse");
  if (!value) throw ExpectedGoogleException(NO_SAML);
  try {
    return aws::base64_decode(*value);
  } catch (const std::invalid_argument&) {
    throw ExpectedGoogleException(NO_SAML);
  }
}

}  // namespace zelko
