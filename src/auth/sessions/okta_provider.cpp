#include "auth/sessions/okta_provider.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "aws/encoding.hpp"
#include "aws/xml_nodes.hpp"
#include "settings/provider_config.hpp"
#include "util/file_lock.hpp"
#include "util/errors.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "io/utils.hpp"

namespace zelko {

namespace {

inline constexpr const char* SIGN_IN_AGAIN = "You will be signed in again.";
inline constexpr const char* UNABLE_TO_AUTH = "Unable to auth through Okta.";
inline constexpr const char* NO_SESSION = "Failed to get session from OKTA.";

constexpr std::chrono::milliseconds CONNECT_TIMEOUT{10'000};
constexpr std::chrono::milliseconds REQUEST_TIMEOUT{30'000};
// With MAX_PUSH_POLLS at 600, this pause gives the user at least 600 x 0.5 s = 300 s, five
// minutes, to answer a push.
constexpr std::chrono::milliseconds PUSH_POLL_INTERVAL{500};
constexpr std::chrono::milliseconds RETRY_PAUSE{1'000};

const OktaProviderConfig& okta_config(const CLIDefaults& defaults) {
  if (defaults.provider_config) {
    if (const auto* okta = std::get_if<OktaProviderConfig>(&*defaults.provider_config)) return *okta;
  }
  throw SignInError(SignInFailure::NotConfigured,
                    "No OKTA settings are configured for your user. Please run `zelko --configure`.",
                    SignInReport::ErrorLine);
}

// A missing member, a null, a value of another type and a body that is no object all read as empty
// text. Callers can compare the result at once, without checking the shape of an answer first.
std::string text_member(const nlohmann::json& j, const char* name) {
  if (!j.is_object()) return {};
  const auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A link of an Okta answer ("_links"."<name>"."href").
std::string link_of(const nlohmann::json& answer, const char* name) {
  // Each level is checked before it is entered, so an answer without the link gives empty text.
  // post_json then refuses that as an address, and nothing is sent.
  if (!answer.is_object()) return {};
  const auto links = answer.find("_links");
  if (links == answer.end() || !links->is_object()) return {};
  const auto link = links->find(name);
  return link == links->end() ? std::string() : text_member(*link, "href");
}

// An answer as it may be logged: the one-time tokens it may carry are left out.
std::string loggable(nlohmann::json answer) {
  // The answer was taken by value, so the caller's copy keeps its tokens. The contains check keeps
  // operator[] from adding members that the answer never had.
  if (answer.is_object()) {
    for (const char* secret : {"sessionToken", "stateToken", "id"}) {
      if (answer.contains(secret)) answer[secret] = "<hidden>";
    }
  }
  return answer.dump();
}

// The body is parsed JSON of any type, not necessarily an object, since post_json throws when
// parsing fails. The status is passed on unjudged, because Okta's refusals carry a JSON body that
// sign_in reads.
struct OktaAnswer {
  int status = 0;
  nlohmann::json body;
};

// The state token and the session token must only ever reach the organisation's Okta, over
// TLS; an address of another host or scheme in an answer is refused rather than followed.
std::string okta_address(const OktaAuth& auth, const std::string& url) {
  const auto parsed = aws::parse_url(url);
  if (!parsed || parsed->scheme != "https" || parsed->authority() != auth.base_url()) {
    throw std::runtime_error("OKTA pointed the sign-in to an address outside https://" + auth.base_url() +
                             "; zelko does not follow it.");
  }
  return url;
}

// Both GET and POST requests pass through here, so the time limits hold for each request even when
// the transport was made with other options.
aws::HttpResponse send(const OktaHttp& http, aws::HttpRequest request) {
  request.connect_timeout = CONNECT_TIMEOUT;
  request.timeout = REQUEST_TIMEOUT;
  // Sign-in requests are not idempotent: never sent twice over a stale connection.
  request.fresh_connection = request.method == "POST";
  return http.transport->send(request);
}

OktaAnswer post_json(const OktaAuth& auth, const std::string& url, const nlohmann::json& body) {
  aws::HttpRequest request;
  request.method = "POST";
  // The address is checked before the body is attached, so a token never goes out to a link that
  // fails the check.
  request.url = okta_address(auth, url);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = body.dump();
  const aws::HttpResponse response = send(auth.http(), std::move(request));
  // The false argument makes the parser return a discarded value instead of throwing. The error
  // raised below can then name the path and HTTP status, and it leaves the body out of the
  // message.
  auto parsed = nlohmann::json::parse(response.body, nullptr, false);
  if (parsed.is_discarded()) {
    const auto path = aws::parse_url(url);
    throw std::runtime_error("OKTA answered " + (path ? path->path : std::string("a request")) + " with HTTP " +
                             std::to_string(response.status) + " and a body that is not JSON.");
  }
  return {response.status, std::move(parsed)};
}

// A member some levels deep; null when any level is missing.
const nlohmann::json& member_path(const nlohmann::json& j, std::initializer_list<const char*> names) {
  static const nlohmann::json none;
  const nlohmann::json* at = &j;
  for (const char* name : names) {
    if (!at->is_object()) return none;
    const auto it = at->find(name);
    if (it == at->end()) return none;
    at = &*it;
  }
  return *at;
}

// The number of an Okta Verify number challenge ("_embedded"."factor"."_embedded"."challenge".
// "correctAnswer"), as text; empty without one.
std::string number_challenge(const nlohmann::json& answer) {
  const nlohmann::json& n = member_path(answer, {"_embedded", "factor", "_embedded", "challenge", "correctAnswer"});
  if (n.is_number_integer()) return std::to_string(n.get<long long>());
  return n.is_string() ? n.get<std::string>() : std::string();
}

std::string factor_name(const nlohmann::json& factor) {
  const std::string provider = text_member(factor, "provider");
  if (provider == "GOOGLE") return "Google Authenticator";
  if (text_member(factor, "factorType") == "webauthn") {
    const auto profile = factor.find("profile");
    const std::string name = profile != factor.end() ? text_member(*profile, "authenticatorName") : std::string();
    return "Security key or biometric (WebAuthn)" + (name.empty() ? std::string() : ": " + name);
  }
  if (provider == "OKTA") return text_member(factor, "factorType") == "push" ? "Okta Verify - Push" : "Okta Verify";
  return "Unsupported factor type: " + provider;
}

// Walks the tree in document order, looping over siblings and recursing only into children, so the
// recursion is as deep as the nesting of the page. Each later match overwrites found, which is how
// the last input wins.
void last_saml_response(const xmlNode* n, std::optional<std::string>& found) {
  for (; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && xmlStrcasecmp(n->name, BAD_CAST "input") == 0) {
      if (aws::node_attribute(n, "name") == "SAMLResponse") found = aws::node_attribute(n, "value");
    }
    last_saml_response(n->children, found);
  }
}

}  // namespace

void to_json(nlohmann::json& j, const OktaSession& s) {
  // Both keys are written even when a value is absent, as null, which from_json reads back as an
  // empty optional.
  j = {{"session_id", nullptr}, {"session_token", nullptr}};
  if (s.session_id) j["session_id"] = *s.session_id;
  if (s.session_token) j["session_token"] = *s.session_token;
}

void from_json(const nlohmann::json& j, OktaSession& s) {
  // A missing key and a null both mean "no value". A value of another type makes get throw a JSON
  // exception, which cached_okta_session takes as having no cached session.
  const auto opt = [&j](const char* name) -> std::optional<std::string> {
    const auto it = j.find(name);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
  };
  s.session_id = opt("session_id");
  s.session_token = opt("session_token");
}

OktaHttp OktaHttp::standard() {
  aws::HttpOptions options;
  options.connect_timeout = CONNECT_TIMEOUT;
  options.request_timeout = REQUEST_TIMEOUT;
  options.ca_bundle = aws::ca_bundle_from_environment();
  // Sign-in pages are small; a service that sends without end must not fill the memory.
  options.max_answer_bytes = MAX_SIGN_IN_ANSWER_BYTES;
  return {aws::CurlTransport::shared(options), [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

OktaAuth::OktaAuth(const CLIDefaults& defaults, OktaHttp http)
    : app_link_(okta_config(defaults).app_link),
      base_url_(OktaSetup::base_url(app_link_)),
      factor_type_(okta_config(defaults).factor_type),
      http_(std::move(http)) {}

OktaPrimaryAuth::OktaPrimaryAuth(const CLIDefaults& defaults, std::optional<std::string> password,
                                 std::optional<std::string> mfa, OktaHttp http,
                                 std::shared_ptr<SignInPrompter> prompter,
                                 std::shared_ptr<const WebAuthnSigner> webauthn)
    : OktaAuth(defaults, std::move(http)),
      user_(defaults.user.value_or(std::string())),
      password_(std::move(password)),
      mfa_(std::move(mfa)),
      prompter_(prompter ? std::move(prompter) : terminal_prompter()),
      webauthn_(webauthn ? std::move(webauthn) : std::make_shared<const WebAuthnSigner>(WebAuthnSigner::standard())) {}

OktaSession OktaPrimaryAuth::get_session() {
  // Only a successful sign-in is remembered. get_sso_session depends on this: it calls get_session
  // to fill the cache, then hands the same object to Okta, whose own get_session call must not
  // spend a second code or push.
  if (session_) return *session_;
  const std::optional<std::string> token = sign_in();
  // An empty optional from sign_in means that Okta answered but gave no session token. It becomes
  // the same error as a missing session ID, so callers have one case to handle.
  if (!token) throw InvalidSessionError(NO_SESSION);
  const OktaAnswer answer =
      post_json(*this, "https://" + base_url() + "/api/v1/sessions", {{"sessionToken", *token}});
  const std::string id = text_member(answer.body, "id");
  if (id.empty()) throw InvalidSessionError(NO_SESSION);
  session_ = OktaSession{id, *token};
  return *session_;
}

std::optional<std::string> OktaPrimaryAuth::sign_in() {
  const OktaAnswer answer = post_json(*this, "https://" + base_url() + "/api/v1/authn",
                                      {{"username", user_}, {"password", password_.value_or(std::string())}});
  const auto& body = answer.body;
  if (body.is_object() && body.contains("status")) {
    const std::string status = text_member(body, "status");
    if (status == "MFA_REQUIRED") {
      const auto embedded = body.find("_embedded");
      const nlohmann::json factors = embedded != body.end() && embedded->is_object()
                                         ? embedded->value("factors", nlohmann::json::array())
                                         : nlohmann::json::array();
      return second_factor(factors, text_member(body, "stateToken"));
    }
    if (status == "SUCCESS") return text_member(body, "sessionToken");
    if (status == "MFA_ENROLL") {
      log::warn("MFA not enrolled. Cannot continue. Please enroll a MFA factor in the Okta Web UI first!");
      throw InvalidSessionError(UNABLE_TO_AUTH);
    }
    // Locked out, password expired and the like: Okta's own web sign-in is the way out.
    log::warn("OKTA answered the sign-in with status {}; no session can be made from it.", status);
    return std::nullopt;
  }
  if (answer.status != 200) {
    log::error("{}", text_member(body, "errorSummary"));
    throw InvalidSessionError(UNABLE_TO_AUTH);
  }
  prompter_->say("Error creating OKTA session. Perhaps invalid MFA. Please retry.");
  log::info("{}", loggable(body));
  throw InvalidSessionError(UNABLE_TO_AUTH);
}

std::optional<std::string> OktaPrimaryAuth::second_factor(const nlohmann::json& factors,
                                                         const std::string& state_token) {
  std::vector<nlohmann::json> supported;
  if (factors.is_array()) {
    for (const auto& f : factors) {
      const std::string type = text_member(f, "factorType");
      if (type == "token:software:totp" || type == "push" || type == "webauthn") {
        supported.push_back(f);
      } else {
        log::info("Unsupported MFA factor {} of {}", type, text_member(f, "provider"));
      }
    }
  }
  std::stable_sort(supported.begin(), supported.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return std::make_pair(text_member(a, "provider"), text_member(a, "factorType")) <
           std::make_pair(text_member(b, "provider"), text_member(b, "factorType"));
  });
  if (supported.empty()) {
    // Okta's own page handles every factor it offers.
    prompter_->say("OKTA asks for a factor zelko's questions cannot answer; `zelko login --browser` signs you in "
                   "through OKTA's own page instead.");
    throw SignInError(SignInFailure::Refused, "MFA required, but no supported factors enrolled! Exiting.",
                      SignInReport::Line);
  }
  if (supported.size() == 1) return verify(supported.front(), state_token);
  if (const auto configured = factor_type()) {
    for (const auto& f : supported) {
      if (text_member(f, "provider") == *configured) return verify(f, state_token);
    }
    // None of the configured kind is enrolled: the user chooses, as without a configured type.
  }
  prompter_->say("Registered MFA factors:");
  for (std::size_t i = 0; i < supported.size(); ++i) {
    prompter_->say(std::to_string(i + 1) + ": " + factor_name(supported[i]));
  }
  const std::string answer = prompter_->line("Please select the MFA factor: ");
  const auto chosen = Utils::safe_cast_int(answer);
  if (!chosen || *chosen < 1 || *chosen > static_cast<long long>(supported.size())) {
    throw SignInError(SignInFailure::WrongAnswer,
                      answer + " is not one of the listed MFA factors. Please choose a number from 1 to " +
                          std::to_string(supported.size()) + ".",
                      SignInReport::ErrorLine);
  }
  return verify(supported[static_cast<std::size_t>(*chosen - 1)], state_token);
}

std::optional<std::string> OktaPrimaryAuth::verify(const nlohmann::json& factor, const std::string& state_token) {
  if (text_member(factor, "factorType") == "webauthn") return verify_webauthn(factor, state_token);
  nlohmann::json body = {{"stateToken", state_token}};
  if (text_member(factor, "factorType") == "token:software:totp") {
    body["answer"] = mfa_ ? *mfa_ : prompter_->line("Enter MFA token: ");
  }
  OktaAnswer answer = post_json(*this, link_of(factor, "verify"), body);
  const std::string status = text_member(answer.body, "status");
  if (status == "SUCCESS") return text_member(answer.body, "sessionToken");
  if (status != "MFA_CHALLENGE") return std::nullopt;

  prompter_->say("Waiting for push verification...");
  // With number matching Okta Verify asks which number the sign-in shows; Okta sends it with
  // the challenge (and again with each poll).
  std::string shown_number;
  const auto show_number = [&](const nlohmann::json& a) {
    const std::string number = number_challenge(a);
    if (number.empty() || number == shown_number) return;
    shown_number = number;
    prompter_->notify("Okta Verify asks for a number: tap " + number + " on your phone.");
  };
  show_number(answer.body);
  for (int poll = 0; poll < MAX_PUSH_POLLS; ++poll) {
    answer = post_json(*this, link_of(answer.body, "next"), body);
    show_number(answer.body);
    if (text_member(answer.body, "status") == "SUCCESS") return text_member(answer.body, "sessionToken");
    const std::string result = text_member(answer.body, "factorResult");
    if (result == "TIMEOUT") break;
    if (result == "REJECTED") {
      throw SignInError(SignInFailure::Refused, "Verification was rejected", SignInReport::Line);
    }
    http().sleep(PUSH_POLL_INTERVAL);
  }
  throw SignInError(SignInFailure::TimedOut, "Verification timed out", SignInReport::Line);
}

std::optional<std::string> OktaPrimaryAuth::verify_webauthn(const nlohmann::json& factor,
                                                            const std::string& state_token) {
  const nlohmann::json state = {{"stateToken", state_token}};
  const OktaAnswer challenge = post_json(*this, link_of(factor, "verify"), state);
  if (text_member(challenge.body, "status") != "MFA_CHALLENGE") return std::nullopt;
  const nlohmann::json& embedded_factor = member_path(challenge.body, {"_embedded", "factor"});
  const std::string nonce = text_member(member_path(embedded_factor, {"_embedded", "challenge"}), "challenge");
  std::string credential = text_member(member_path(embedded_factor, {"profile"}), "credentialId");
  if (credential.empty()) credential = text_member(member_path(factor, {"profile"}), "credentialId");
  if (nonce.empty() || credential.empty()) {
    throw std::runtime_error("OKTA's WebAuthn challenge holds no challenge or credential ID.");
  }
  WebAuthnRequest request;
  // The relying party is the organisation's Okta domain, without a port.
  const auto okta = aws::parse_url("https://" + base_url());
  request.rp_id = okta ? okta->host : base_url();
  request.origin = "https://" + base_url();
  request.challenge = nonce;
  request.credential_ids = {credential};
  prompter_->say("Touch the flashing security key to approve the OKTA sign-in...");
  const auto signed_assertion = webauthn_->sign(request);
  if (!signed_assertion) {
    throw SignInError(SignInFailure::Failed,
                      "No security key holding your OKTA credential answered. Insert the key you enrolled in OKTA "
                      "and try again.",
                      SignInReport::Line);
  }
  nlohmann::json body = state;
  body["clientData"] = base64url(signed_assertion->client_data_json);
  body["authenticatorData"] = base64url(signed_assertion->authenticator_data);
  body["signatureData"] = base64url(signed_assertion->signature);
  std::string next = link_of(challenge.body, "next");
  if (next.empty()) next = link_of(factor, "verify");
  const OktaAnswer answer = post_json(*this, next, body);
  if (text_member(answer.body, "status") == "SUCCESS") return text_member(answer.body, "sessionToken");
  log::error("{}", text_member(answer.body, "errorSummary"));
  throw SignInError(SignInFailure::Refused, "OKTA refused the security key's answer.", SignInReport::Line);
}

std::string saml_response_of_page(const std::string& html) {
  // The parser recovers from malformed markup and, with NONET, fetches nothing the page refers to.
  // The size has to fit an int; the standard transport's limit of 8 MiB, 8388608 bytes, is well
  // below that.
  std::unique_ptr<xmlDoc, aws::XmlDocFree> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, nullptr,
                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
  if (!doc) return {};
  std::optional<std::string> found;
  last_saml_response(xmlDocGetRootElement(doc.get()), found);
  return found.value_or(std::string());
}

// The argument is moved into auth_ first, so the other initialisers must read auth_ and not the
// emptied auth. This depends on auth_ being declared first.
Okta::Okta(std::shared_ptr<OktaAuth> auth)
    : auth_(std::move(auth)), app_link_(auth_->app_link()), base_url_(auth_->base_url()) {}

std::string Okta::get_assertion() {
  const OktaSession session = auth_->get_session();
  std::string url = app_link_;
  aws::HttpResponse response;
  for (int hop = 0;; ++hop) {
    const auto parsed = aws::parse_url(url);
    if (!parsed || parsed->scheme != "https") {
      throw std::runtime_error("The OKTA application link leads to " + (parsed ? parsed->origin() : url) +
                               ", which is not an https address; zelko only talks to OKTA over https.");
    }
    aws::HttpRequest request;
    request.method = "GET";
    request.url = url;
    // The session cookie is for the organisation's Okta alone (its host and port), whichever
    // address a redirect names.
    if (parsed->authority() == base_url_) {
      request.headers = {{"Cookie", "sid=" + session.session_id.value_or(std::string())}};
    }
    response = send(auth_->http(), std::move(request));
    const auto location = response.header("Location");
    if (response.status < 300 || response.status >= 400 || !location || location->empty()) break;
    if (hop >= MAX_REDIRECTS) {
      throw std::runtime_error("The OKTA application link redirects more than " + std::to_string(MAX_REDIRECTS) +
                               " times.");
    }
    url = location->front() == '/' ? parsed->origin() + *location : *location;
  }
  std::string assertion = saml_response_of_page(response.body);
  if (assertion.empty()) log::info("SAML assertion not valid: ");
  if (assertion.size() < 20) throw InvalidSessionError("Invalid assertion returned from OKTA");
  return assertion;
}

OktaSessionProvider::OktaSessionProvider(CLIDefaults defaults, SignInFrom from, OktaHttp http,
                                         NowSeconds now, NowMillis now_ms)
    : SSOSessionProvider(std::move(defaults), from, std::move(now), std::move(now_ms)),
      http_(std::move(http)),
      session_cache_("okta-session", okta_session_vault_path(), vault(), DamagedFileHandling{true, SIGN_IN_AGAIN}) {}

bool OktaSessionProvider::in_web_interface() const { return from_ == SignInFrom::WebInterface; }

std::shared_ptr<OktaPrimaryAuth> OktaSessionProvider::primary_auth(const std::optional<std::string>& password,
                                                                   const std::optional<std::string>& code) {
  // The Okta object keeps the auth object after this call, so it shares the prompter.
  return std::make_shared<OktaPrimaryAuth>(defaults_, password, code, http_, shared_prompter());
}

// Says only that a session is stored, not that Okta still accepts it; that shows when
// get_assertion comes back without an assertion.
std::optional<OktaSession> OktaSessionProvider::cached_okta_session() {
  try {
    const nlohmann::json entry = session_cache_.get_val(_SESSION_CACHE_KEY);
    if (entry.is_object()) return entry.get<OktaSession>();
  } catch (const std::system_error& e) {
    // A missing cache file is the normal first run. Other file errors, such as denied access, go
    // on to the caller instead of passing for an empty cache.
    if (e.code() != std::errc::no_such_file_or_directory) throw;
  } catch (const nlohmann::json::exception&) {
    // An entry of another shape: signed in anew below.
  }
  return std::nullopt;
}

std::string OktaSessionProvider::sign_in_code(const std::string& user) {
  const bool auto_mfa = defaults_.auto_mfa.value_or(false);
  if (in_web_interface() && !auto_mfa) throw CannotRetrieveMFAException("Cannot retrieve MFA, UI mode is activated.");
  if (auto_mfa) return secrets().get_next_mfa(user);
  std::lock_guard lock(prompt_lock_);
  return prompter().mfa_code();
}

Okta OktaSessionProvider::get_sso_session(bool prompt, const std::optional<std::string>& mfa) {
  if (!prompt) {
    if (auto cached = cached_okta_session()) {
      return Okta(std::make_shared<OktaSessionAuth>(defaults_, *cached, http_));
    }
  }
  const std::string user = defaults_.user.value_or(std::string());
  const std::optional<std::string> password = secrets().get_password(user);
  const std::optional<std::string> code = mfa ? mfa : std::optional<std::string>(sign_in_code(user));
  for (int attempt = 1;; ++attempt) {
    auto auth = primary_auth(password, code);
    try {
      session_cache_.write(_SESSION_CACHE_KEY, auth->get_session());
      return Okta(auth);
    } catch (const InvalidSessionError& e) {
      log::warn("OKTA sign-in failed: {}", e.what());
      if (attempt >= 2) break;
      http_.sleep(RETRY_PAUSE);
    }
  }
  if (in_web_interface()) throw InvalidCredentialsException("Failed OKTA authentication. Invalid user, password, or MFA.");
  throw failure(SignInFailure::Refused,
                "Unable to autheticate with OKTA with your provided credentials. Perhaps youruser, password, or MFA "
                "changed? Try rerunning `zelko --configure` again.");
}

std::string OktaSessionProvider::get_saml_assertion(bool prompt, const std::optional<std::string>& mfa) {
  bool forced = prompt;
  for (int round = 0;; ++round) {
    try {
      const std::string encoded = get_sso_session(forced, mfa).get_assertion();
      std::string xml;
      try {
        xml = aws::base64_decode(encoded);
      } catch (const std::invalid_argument&) {
        throw std::runtime_error("OKTA returned a SAML assertion that is not Base64 text.");
      }
      assertion_cache().write(SAML_ASSERTION_CACHE_KEY, xml);
      return xml;
    } catch (const InvalidSessionError& e) {
      if (round >= MAX_ASSERTION_ROUNDS) {
        // Sign-in works but the link yields no assertion: most likely not the AWS application.
        throw failure(SignInFailure::NotConfigured,
                      "OKTA signed you in, but your OKTA AWS Application Embed Link " + okta_config(defaults_).app_link +
                          " gave no SAML assertion. Check the link with your OKTA administrator and run `zelko "
                          "--configure` again.");
      }
      log::info("The OKTA session no longer works: {}", e.what());
      const std::string user = _get_user(forced);
      const std::string password = _get_password(user, forced, true);
      std::optional<std::string> code;
      if (defaults_.mfa_enabled) {
        // The web interface cannot ask: it passes the code the browser collected, or learns
        // that it must collect one.
        if (in_web_interface() && !defaults_.auto_mfa.value_or(false)) {
          if (!mfa) throw CannotRetrieveMFAException("Cannot retrieve MFA, UI mode is activated.");
          code = mfa;
        } else if (defaults_.auto_mfa.value_or(false)) {
          code = secrets().get_next_mfa(user);
        } else {
          std::lock_guard lock(prompt_lock_);
          code = prompter().mfa_code();
        }
      }
      CLIDefaults signing_in = defaults_;
      signing_in.user = user;
      OktaPrimaryAuth auth(signing_in, password, code, http_, shared_prompter());
      prompter().say("Trying to write session to cache...");
      try {
        session_cache_.write(_SESSION_CACHE_KEY, auth.get_session());
      } catch (const InvalidSessionError& failed) {
        prompter().say(std::string("Got invalid session: ") + failed.what());
      }
      forced = true;
    }
  }
}

std::vector<AssumableRole> OktaSessionProvider::get_assumable_roles() {
  FileLock lock(saml_provider_lock_path(), SIGN_IN_WAITING_NOTICE);
  if (auto cached = cached_roles(session_cache_, ASSUMABLE_ROLES_CACHE_KEY)) return *cached;
  const std::string assertion = get_saml_assertion(false);
  auto roles = read_assumable_roles(assertion, RoleValueLayout::ProviderThenRole,
                                    [this](const std::string& value) { prompter().warn(okta_role_mismatch_warning(value)); });
  session_cache_.write(ASSUMABLE_ROLES_CACHE_KEY, nlohmann::json(roles));
  return roles;
}

void OktaSessionProvider::cleanup_session_cache() {
  // Overwrites the session with empty values and leaves the cached roles alone. The entry is still
  // an object, so the next run reads it as a session with an empty ID, and a new sign-in follows
  // once the link yields no assertion.
  session_cache_.write(_SESSION_CACHE_KEY, OktaSession{std::string(), std::string()});
}

}  // namespace zelko
