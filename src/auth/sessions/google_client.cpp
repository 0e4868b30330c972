#include "auth/sessions/google_provider.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "aws/xml_nodes.hpp"
#include "build_settings.hpp"
#include "io/color.hpp"
#include "io/input.hpp"
#include "util/atomic_file.hpp"
#include "util/file_lock.hpp"
#include "util/errors.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "io/utils.hpp"

extern char** environ;

namespace zelko {

namespace {

inline constexpr const char* SIGN_IN_AGAIN = "You will be signed in again.";
inline constexpr const char* INVALID_CREDENTIALS = "Invalid username or password";
inline constexpr const char* EXTRA_STEP = "This extra step shows that it\u2019s really you trying to sign in";
inline constexpr const char* NO_SAML =
    "Something went wrong - Could not find SAML response, check your credentials or use --save-failure-html to "
    "debug.";
inline constexpr const char* NO_DEVICE = "No U2F device found. Please check your setup.";

constexpr std::chrono::milliseconds PROMPT_WAIT_PAUSE{500};
constexpr std::chrono::milliseconds U2F_FETCH_TIMEOUT{10'000};

std::string setting(const char* variable, const char* built_in) {
  const char* v = std::getenv(variable);
  std::string base = v != nullptr && *v != '\0' ? v : built_in;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const auto parsed = aws::parse_url(base);
  if (!parsed || parsed->scheme != "https") {
    throw std::runtime_error(std::string(variable) + " must be an https address; zelko signs in to Google over https only.");
  }
  return base;
}

// ---- pages ----

struct XPathContextDeleter {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathObjectDeleter {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};

using aws::node_attribute;

std::string text(const xmlNode* n) { return std::string(trim(aws::node_text(n))); }

class Html {
 public:
  explicit Html(const std::string& page)
      : doc_(htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                            HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET)) {}

  // Nodes of an XPath expression, in document order, relative to `from` (the document when null).
  std::vector<xmlNode*> all(const std::string& xpath, xmlNode* from = nullptr) const {
    std::vector<xmlNode*> out;
    if (!doc_) return out;
    std::unique_ptr<xmlXPathContext, XPathContextDeleter> ctx(xmlXPathNewContext(doc_.get()));
    if (!ctx) return out;
    if (from != nullptr) ctx->node = from;
    std::unique_ptr<xmlXPathObject, XPathObjectDeleter> result(
        xmlXPathEvalExpression(BAD_CAST xpath.c_str(), ctx.get()));
    if (result && result->nodesetval != nullptr) {
      for (int i = 0; i < result->nodesetval->nodeNr; ++i) out.push_back(result->nodesetval->nodeTab[i]);
    }
    return out;
  }
  xmlNode* first(const std::string& xpath, xmlNode* from = nullptr) const {
    auto nodes = all(xpath, from);
    return nodes.empty() ? nullptr : nodes.front();
  }
  std::optional<std::string> input_value(const std::string& name) const {
    xmlNode* n = first("//input[@name='" + name + "']");
    if (n == nullptr) return std::nullopt;
    return node_attribute(n, "value");
  }

 private:
  std::unique_ptr<xmlDoc, aws::XmlDocFree> doc_;
};

FormFields named_inputs(const Html& html, xmlNode* form) {
  FormFields out;
  if (form == nullptr) return out;
  for (xmlNode* input : html.all(".//input[@name]", form)) out.set(node_attribute(input, "name"), node_attribute(input, "value"));
  return out;
}

std::string without_query(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

std::string url_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// An address a page names, made absolute against the page's own.
std::string resolve(const std::string& target, const std::string& page_url) {
  if (target.rfind("https://", 0) == 0 || target.rfind("http://", 0) == 0) return target;
  const auto base = aws::parse_url(page_url);
  if (!base) return target;
  if (!target.empty() && target.front() == '/') return base->origin() + target;
  const std::string dir = base->path.substr(0, base->path.rfind('/') + 1);
  return base->origin() + dir + target;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return status >= 500 ? "Server Error" : "Client Error";
  }
}

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(sep, start);
    out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  for (const auto& dir : split(path, ':')) {
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool is_base64(const std::string& s) {
  if (s.empty()) return false;
  try {
    std::string normal = s;
    for (char& c : normal) {
      if (c == '-') c = '+';
      if (c == '_') c = '/';
    }
    while (normal.size() % 4 != 0) normal += '=';
    (void)aws::base64_decode(normal);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string base64_any_decode(const std::string& s) {
  std::string normal = s;
  for (char& c : normal) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (normal.size() % 4 != 0) normal += '=';
  return aws::base64_decode(normal);
}

void walk_handles(const nlohmann::json& node, const std::string& challenge_url, std::vector<std::string>& out) {
  if (node.is_object()) {
    for (const auto& [_, member] : node.items()) walk_handles(member, challenge_url, out);
    return;
  }
  if (!node.is_array()) return;
  for (const auto& element : node) {
    if (element.is_null() || element.is_number() || element.is_boolean()) continue;
    if (element.is_array() || element.is_object()) {
      if (!element.empty()) walk_handles(element, challenge_url, out);
      continue;
    }
    if (!element.is_string()) continue;
    const std::string s = element.get<std::string>();
    if (s.empty() || !is_base64(s)) continue;
    const std::string handle = base64url(base64_any_decode(s));
    if (handle != challenge_url) out.push_back(handle);
  }
}

std::optional<std::string> find_app_id(const nlohmann::json& node, int depth) {
  if (depth > 32) return std::nullopt;
  if (node.is_object()) {
    if (const auto it = node.find("appid"); it != node.end() && it->is_string()) return it->get<std::string>();
    for (const auto& [_, member] : node.items()) {
      if (auto found = find_app_id(member, depth + 1)) return found;
    }
  } else if (node.is_array()) {
    for (const auto& element : node) {
      if (auto found = find_app_id(element, depth + 1)) return found;
    }
  } else if (node.is_string()) {
    const std::string s = node.get<std::string>();
    if (s.find("appid") != std::string::npos) {
      const auto inner = nlohmann::json::parse(s, nullptr, false);
      if (!inner.is_discarded() && (inner.is_object() || inner.is_array())) return find_app_id(inner, depth + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string google_base_url() { return setting("ZELKO_GOOGLE_BASE_URL", ZELKO_GOOGLE_BASE_URL); }
std::string google_prompt_base_url() {
  return setting("ZELKO_GOOGLE_PROMPT_BASE_URL", ZELKO_GOOGLE_PROMPT_BASE_URL);
}

void FormFields::set(const std::string& name, const std::string& value) {
  for (auto& item : items_) {
    if (item.first == name) {
      item.second = value;
      return;
    }
  }
  items_.emplace_back(name, value);
}

void FormFields::erase(const std::string& name) {
  std::erase_if(items_, [&](const auto& item) { return item.first == name; });
}

bool FormFields::has(const std::string& name) const {
  return std::any_of(items_.begin(), items_.end(), [&](const auto& item) { return item.first == name; });
}

std::string FormFields::encoded() const {
  std::string out;
  for (const auto& [name, value] : items_) {
    if (!out.empty()) out += '&';
    out += url_encode(name) + '=' + url_encode(value);
  }
  return out;
}

std::string u2f_challenge(const std::string& challenge_text) {
  try {
    return base64url(base64_any_decode(challenge_text));
  } catch (const std::invalid_argument&) {
    throw ExpectedGoogleException("Google's security key page holds a challenge that is not Base64 text.");
  }
}

std::vector<std::string> u2f_key_handles(const nlohmann::json& data, const std::string& challenge) {
  std::vector<std::string> out;
  walk_handles(data, u2f_challenge(challenge), out);
  return out;
}

std::optional<std::string> u2f_app_id(const nlohmann::json& data) { return find_app_id(data, 0); }

// ---- the client ----

struct Google::Page {
  std::string url;
  int status = 0;
  std::string body;
  std::shared_ptr<Html> html_;

  const Html& html() {
    if (!html_) html_ = std::make_shared<Html>(body);
    return *html_;
  }
};

struct Google::Session {
  struct Cookie {
    std::string domain;
    bool host_only = true;
    std::string value;
  };
  std::map<std::string, Cookie> cookies;  // by name
  std::optional<std::string> referer;
  bool posted = false;

  void keep(const std::string& header, const std::string& host) {
    const auto parts = split(header, ';');
    if (parts.empty()) return;
    const std::string_view pair = parts.front();
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return;
    const std::string name(trim(pair.substr(0, eq)));
    Cookie c{host, true, std::string(trim(pair.substr(eq + 1)))};
    bool expired = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const std::string a(trim(parts[i]));
      const std::string lower = to_lower(a);
      if (lower.rfind("domain=", 0) == 0) {
        std::string d = to_lower(a.substr(7));
        if (!d.empty() && d.front() == '.') d.erase(0, 1);
        // A cookie for another site is not taken.
        if (host == d || (host.size() > d.size() && host.ends_with("." + d))) {
          c.domain = d;
          c.host_only = false;
        } else {
          return;
        }
      } else if (lower == "max-age=0") {
        expired = true;
      }
    }
    if (expired) {
      cookies.erase(name);
    } else {
      cookies[name] = c;
    }
  }

  std::string header_for(const std::string& host) const {
    std::string out;
    for (const auto& [name, c] : cookies) {
      const bool match = c.host_only ? host == c.domain : (host == c.domain || host.ends_with("." + c.domain));
      if (!match) continue;
      if (!out.empty()) out += "; ";
      out += name + "=" + c.value;
    }
    return out;
  }
};

Google::Google(GoogleConfig config, bool, CLIDefaults defaults, SecretsManager* secrets, GoogleHttp http)
    : config_(std::move(config)),
      defaults_(std::move(defaults)),
      secrets_(secrets),
      http_(std::move(http)),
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
      log::error("{}", e.timed_out() ? "The connection timed out, please try again."
                                     : "There was a connection error, check your network settings.");
      throw ExitRequest{1};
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
    log::error("The number of redirects exceeded the maximum allowed.");
    throw ExitRequest{1};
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
    password_url = base_url_ + node_attribute(form, "action");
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

Google::Page Google::handle_captcha(const Page& page_in, FormFields payload) {
  Page page = page_in;
  const Html& html = page.html();
  xmlNode* login_form = html.first("//form[@id='gaia_loginform']");
  const std::string action = resolve(node_attribute(login_form, "action"), page.url);
  xmlNode* captcha_div = html.first("//div[@id='identifier-captcha']");
  const std::string token = node_attribute(html.first(".//input[@id='identifier-token']", captcha_div), "value");
  const std::string src =
      node_attribute(html.first(".//div[contains(concat(' ', normalize-space(@class), ' '), ' captcha-img ')]//img", captcha_div),
           "src");
  const std::string captcha_url = base_url_ + src;
  std::cout << "\nPlease visit the following URL to view your CAPTCHA: " << captcha_url << std::endl;
  Utils::stc_notify("\n\nTo avoid having to enter captchas in the future, check your gmail and authorize the new device.");

#if !defined(__APPLE__)
  const bool viewer = program_on_path("xv") || program_on_path("display");
#else
  const bool viewer = true;
#endif
  // The viewer reads the image while the question waits; once it is answered (or the run
  // ends) the file is of no further use and must not stay in the shared temp folder.
  std::string shown_file;
  struct RemoveShown {
    std::string& path;
    ~RemoveShown() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } remove_shown{shown_file};
  if (viewer) {
    // Showing the image is a convenience; the address printed above is what counts.
    try {
      Page image = get(captcha_url);
      // A name of its own, made by mkstemps, so nothing placed in the shared folder beforehand
      // can receive the image.
      std::string file = (std::filesystem::temp_directory_path() / "zelko-captcha-XXXXXX.png").string();
      const int fd = ::mkstemps(file.data(), 4);
      if (fd < 0) throw std::runtime_error("no temporary file for the captcha");
      shown_file = file;
      const bool written = write_fully(fd, image.body) == 0;
      ::close(fd);
      if (!written) throw std::runtime_error("the captcha could not be written");
      const std::string program = program_on_path("display") ? "display" : "xv";
      std::string arg0 = program, arg1 = file;
      char* argv[] = {arg0.data(), arg1.data(), nullptr};
      pid_t pid = 0;
      posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    } catch (const std::exception& e) {
      log::debug("The captcha image could not be shown: {}", e.what());
    }
  }
  const std::string answer = Input::input("Captcha (case insensitive): ");
  for (const char* name : {"SessionState", "ProfileInformation", "signIn"}) {
    payload.set(name, html.input_value(name).value_or(std::string()));
  }
  payload.set("Passwd", config_.password.value_or(std::string()));
  payload.set("identifier-captcha-input", answer);
  payload.set("identifiertoken", token);
  payload.set("identifiertoken_audio", "");
  payload.set("checkedDomains", "youtube");
  payload.set("checkConnection", "youtube:574:1");
  payload.set("Email", config_.username);
  Page answer_page = post(action, payload);

  FormFields fields = named_inputs(answer_page.html(), answer_page.html().first("//form"));
  fields.set("Email", config_.username);
  fields.set("Passwd", config_.password.value_or(std::string()));
  if (fields.has("TrustDevice")) fields.set("TrustDevice", "on");
  return post(answer_page.url, fields);
}

Google::Page Google::handle_selectchallenge(const Page& page_in) {
  Page page = page_in;
  static const std::vector<std::pair<std::string, std::string>> names = {
      {"challenge/totp/", "TOTP (Google Authenticator)"}, {"challenge/ipp/", "SMS"},
      {"challenge/iap/", "SMS other phone"},              {"challenge/sk/", "YubiKey"},
      {"challenge/az/", "Google Prompt"}};
  std::vector<std::pair<xmlNode*, std::string>> methods;
  for (xmlNode* form : page.html().all("//form[@data-challengeentry]")) {
    const std::string action = node_attribute(form, "action");
    for (const auto& [path, name] : names) {
      if (action.find(path) != std::string::npos) {
        methods.emplace_back(form, name);
        break;
      }
    }
  }
  if (methods.empty()) {
    throw ExpectedGoogleException("Google asks for a second step that zelko does not support; choose another one "
                                  "for your account in Google's settings.");
  }
  std::cout << "Choose MFA method from available:" << std::endl;
  for (std::size_t i = 0; i < methods.size(); ++i) std::cout << (i + 1) << ": " << methods[i].second << std::endl;
  const std::string answer = Input::input("Enter MFA choice number (1): ", std::nullopt, std::nullopt, true);
  std::size_t chosen = 0;
  const std::string typed(trim(answer));
  if (!typed.empty()) {
    const auto number = Utils::safe_cast_int(typed);
    if (!number || *number < 1) {
      Utils(defaults_.colors_enabled)
          .error_exit(typed + " is not one of the listed MFA methods. Please choose a number from 1 to " +
                      std::to_string(methods.size()) + ".");
    }
    if (*number <= static_cast<long long>(methods.size())) chosen = static_cast<std::size_t>(*number - 1);
  }
  std::cout << "MFA Type Chosen: " << methods[chosen].second << std::endl;
  FormFields fields = named_inputs(page.html(), methods[chosen].first);
  if (page.html().first("//input[@name='TrustDevice']") != nullptr) fields.set("TrustDevice", "on");
  return post(base_url_ + node_attribute(methods[chosen].first, "action"), fields);
}

std::string Google::totp_code() {
  if (!defaults_.mfa_enabled) {
    throw ExpectedGoogleException("MFA token required for " + config_.username + " but none supplied.");
  }
  if (defaults_.auto_mfa.value_or(false) && secrets_ != nullptr) return secrets_->get_next_mfa(config_.username);
  return Input::get_mfa(true, colors_for(defaults_.colors_enabled));
}

Google::Page Google::handle_totp(const Page& page_in) {
  Page page = page_in;
  const std::string address = without_query(page.url);
  const std::string challenge_id = address.substr(address.find("totp/") + 5);
  const std::string code = totp_code();
  FormFields fields;
  fields.set("challengeId", challenge_id);
  fields.set("challengeType", "6");
  fields.set("continue", cont_);
  fields.set("scc", "1");
  fields.set("sarp", "1");
  fields.set("checkedDomains", "youtube");
  fields.set("pstMsg", "0");
  fields.set("TL", page.html().input_value("TL").value_or(std::string()));
  fields.set("gxf", page.html().input_value("gxf").value_or(std::string()));
  fields.set("Pin", code);
  fields.set("TrustDevice", "on");
  return post(address, fields);
}

Google::Page Google::handle_sms(const Page& page_in) {
  Page page = page_in;
  const std::string answer = Input::input("Enter SMS token: G-");
  FormFields fields = named_inputs(page.html(), page.html().first("//form"));
  if (fields.has("TrustDevice")) fields.set("TrustDevice", "on");
  fields.set("Pin", answer);
  fields.erase("SendMethod");
  return post(without_query(page.url), fields);
}

Google::Page Google::handle_prompt(const Page& page_in) {
  Page page = page_in;
  const std::string api_key = node_attribute(page.html().first("//div[@data-api-key]"), "data-api-key");
  const std::string tx_id = node_attribute(page.html().first("//div[@data-tx-id]"), "data-tx-id");
  if (xmlNode* number = page.html().first("//div[@jsname='EKvSSd']")) {
    std::cout << "numerical code for prompt: " << text(number) << std::endl;
  }
  std::cout << "Open the Google App, and tap 'Yes' on the prompt to sign in ..." << std::endl;
  const std::string wait_url =
      google_prompt_base_url() + "/cryptauth/v1/authzen/awaittx?alt=json&key=" + url_encode(api_key);
  Page waited;
  for (int wait = 0;; ++wait) {
    waited = post_json(wait_url, {{"txId", tx_id}}, true);
    if (waited.status != 500) break;
    if (wait + 1 >= MAX_PROMPT_WAITS) {
      throw ExpectedGoogleException("The prompt on your phone was not answered in time. Please try again.");
    }
    http_.http.sleep(PROMPT_WAIT_PAUSE);
  }
  const auto answer = nlohmann::json::parse(waited.body, nullptr, false);
  const auto token = answer.is_object() ? answer.find("txToken") : answer.end();
  if (answer.is_discarded() || !answer.is_object() || token == answer.end() || !token->is_string()) {
    throw ExpectedGoogleException("Google gave no answer from the prompt on your phone. Please try again.");
  }
  FormFields fields;
  for (const char* name : {"challengeId", "challengeType", "continue", "scc", "sarp", "checkedDomains", "pstMsg", "TL",
                           "gxf", "action"}) {
    fields.set(name, page.html().input_value(name).value_or(std::string()));
  }
  fields.set("checkConnection", "youtube:1295:1");
  fields.set("token", token->get<std::string>());
  fields.set("TrustDevice", "on");
  return post(without_query(page.url), fields);
}

Google::Page Google::handle_iap(const Page& page_in) {
  Page page = page_in;
  const std::string phone = Input::input("Enter your phone number:");
  std::string method;
  while (method.empty()) {
    const std::string choice(trim(Input::input("Type 1 to receive a code by SMS or 2 for a voice call:")));
    if (choice == "1") {
      method = "SMS";
    } else if (choice == "2") {
      method = "VOICE";
    } else {
      log::error("Not a valid (integer) option, try again");
    }
  }
  static const std::vector<const char*> taken = {"challengeId", "challengeType", "scc", "sarp",
                                                 "checkedDomains", "pstMsg", "TL", "gxf"};
  FormFields fields;
  for (const char* name : taken) fields.set(name, page.html().input_value(name).value_or(std::string()));
  fields.set("continue", cont_);
  fields.set("phoneNumber", phone);
  fields.set("sendMethod", method);
  Page sent = post(without_query(page.url), fields);

  const std::string code = Input::input("Enter " + method + " token: G-");
  FormFields second;
  for (const char* name : taken) second.set(name, sent.html().input_value(name).value_or(std::string()));
  second.set("continue", sent.html().input_value("continue").value_or(std::string()));
  second.set("pin", code);
  return post(without_query(sent.url), second);
}

Google::Page Google::handle_dp(const Page& page_in) {
  Page page = page_in;
  (void)Input::input("Check your phone - after you have confirmed response press ENTER to continue.", std::nullopt,
                     std::nullopt, true);
  xmlNode* form = page.html().first("//form[@id='challenge']");
  return post(base_url_ + node_attribute(form, "action"), named_inputs(page.html(), form));
}

Google::Page Google::handle_sk(const Page& page_in) {
  Page page = page_in;
  const std::string address = without_query(page.url);
  const auto parsed = aws::parse_url(address);
  const std::string facet = "https://" + (parsed ? parsed->authority() : std::string());
  const std::string challenge = page.html().input_value("id-challenge").value_or(std::string());

  const std::string ui = node_attribute(page.html().first("//div[@jsname='C0oDBd']"), "data-challenge-ui");
  const auto open = ui.find('{');
  const auto close = ui.rfind('}');
  nlohmann::json data;
  if (open != std::string::npos && close != std::string::npos && close > open) {
    data = nlohmann::json::parse(ui.substr(open, close - open + 1), nullptr, false);
  }
  if (data.is_discarded()) data = nullptr;
  const std::vector<std::string> handles = u2f_key_handles(data, challenge);
  const auto app_id = u2f_app_id(data);
  if (!app_id) {
    log::error("Was unable to find appid value in googles SAML page");
    throw ExitRequest{1};
  }
  std::vector<U2fSignRequest> requests;
  for (const auto& handle : handles) {
    U2fSignRequest r;
    r.challenge = u2f_challenge(challenge);
    r.app_id = *app_id;
    r.key_handle = handle;
    requests.push_back(r);
  }
  check_facet(*app_id, facet);

  std::optional<nlohmann::json> response;
  for (int remaining = U2F_ATTEMPTS;; --remaining) {
    response = http_.u2f.sign(requests, facet);
    if (response) break;
    if (remaining == 0) throw ExpectedGoogleException(NO_DEVICE);
    log::error("No U2F device found. {} attempts remaining", remaining);
    (void)Input::input("Insert your U2F device and press enter to try again...", std::nullopt, std::nullopt, true);
  }

  FormFields fields;
  for (const char* name : {"challengeId", "challengeType", "continue", "scc", "sarp", "checkedDomains", "TL", "gxf"}) {
    fields.set(name, page.html().input_value(name).value_or(std::string()));
  }
  fields.set("pstMsg", "1");
  fields.set("id-challenge", challenge);
  fields.set("id-assertion", response->dump());
  fields.set("TrustDevice", "on");
  return post(address, fields);
}

void Google::check_facet(const std::string& app_id, const std::string& facet) {
  // The app ID names a document of the facets allowed to use it: a page must not make the key
  // sign for an app ID that does not trust the page's own origin.
  std::string url = app_id;
  aws::HttpResponse response;
  for (int hop = 0;; ++hop) {
    const auto parsed = aws::parse_url(url);
    if (!parsed || parsed->scheme != "https") {
      throw ExpectedGoogleException("The security key's app ID " + url + " is not an https address.");
    }
    aws::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = U2F_FETCH_TIMEOUT;
    try {
      response = http_.http.transport->send(request);
    } catch (const aws::TransferFailure& e) {
      throw ExpectedGoogleException("Could not fetch the security key's app ID " + url + ": " + e.detail());
    }
    const auto location = response.header("Location");
    if (response.status < 300 || response.status >= 400 || !location) break;
    const auto authorised = response.header("FIDO-AppID-Redirect-Authorized");
    if (!authorised || *authorised != "true") {
      throw ExpectedGoogleException("Redirect must set FIDO-AppID-Redirect-Authorized: true");
    }
    if (hop >= MAX_REDIRECTS) {
      log::error("The number of redirects exceeded the maximum allowed.");
      throw ExitRequest{1};
    }
    url = resolve(*location, url);
  }
  const auto doc = nlohmann::json::parse(response.body, nullptr, false);
  if (response.status == 200 && doc.is_object() && doc.contains("trustedFacets") && doc["trustedFacets"].is_array()) {
    for (const auto& entry : doc["trustedFacets"]) {
      if (!entry.is_object() || !entry.contains("ids") || !entry["ids"].is_array()) continue;
      for (const auto& id : entry["ids"]) {
        if (id.is_string() && id.get<std::string>() == facet) return;
      }
    }
  }
  throw ExpectedGoogleException("The security key's app ID " + app_id + " does not trust " + facet +
                                "; zelko does not let the key sign for it.");
}

// ---- the provider ----

namespace {

const GoogleProviderConfig& google_config(const CLIDefaults& defaults) {
  if (defaults.provider_config) {
    if (const auto* g = std::get_if<GoogleProviderConfig>(&*defaults.provider_config)) return *g;
  }
  Utils(defaults.colors_enabled)
      .error_exit("No GOOGLE settings are configured for your user. Please run `zelko --configure`.");
}

}  // namespace

std::string google_role_mismatch_message(const std::string& value, const std::string& saved_to) {
  return value + " is of an invalid pattern, it must match: " + role_value_pattern(RoleValueLayout::RoleThenProvider) +
         " for zelko to dynamically map account_id -> run_env -> role for Google users. Are you sure thatyou mapped "
         "your SAML Attributes correctly in Google Admin Console? The decoded SAML assertion that caused the error has "
         "been saved here: " +
         saved_to;
}

GoogleSessionProvider::GoogleSessionProvider(CLIDefaults defaults, SignInFrom from, GoogleHttp http,
                                             NowSeconds now, NowMillis now_ms)
    : SSOSessionProvider(std::move(defaults), from, std::move(now), std::move(now_ms)),
      http_(std::move(http)),
      session_cache_("google-session", google_session_vault_path(), vault(), DamagedFileHandling{true, SIGN_IN_AGAIN}) {
  (void)google_config(defaults_);
}

GoogleSessionProvider::~GoogleSessionProvider() = default;

Google& GoogleSessionProvider::client() {
  if (!client_) {
    // The password is read when the first sign-in needs it: runs served by the caches never
    // open the credential store.
    const auto& g = google_config(defaults_);
    GoogleConfig config;
    config.username = defaults_.user.value_or(std::string());
    config.password = secrets().get_password(config.username);
    config.idp_id = g.idp_id;
    config.sp_id = g.sp_id;
    client_ = std::make_unique<Google>(std::move(config), false, defaults_, &secrets(), http_);
  }
  return *client_;
}

std::string GoogleSessionProvider::get_saml_assertion(bool, const std::optional<std::string>&) {
  try {
    const CacheEntry cached = session_cache_.get_entry(SAML_ASSERTION_CACHE_KEY);
    if (cached.value.is_string() && !cached.value.get<std::string>().empty() &&
        now_ms_() - cached.last_write < SAML_ASSERTION_MAX_AGE) {
      return cached.value.get<std::string>();
    }
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::no_such_file_or_directory) throw;
  }
  Google& google = client();
  google.do_login();
  const std::string xml = google.parse_saml();
  session_cache_.write(SAML_ASSERTION_CACHE_KEY, xml);
  return xml;
}

std::vector<AssumableRole> GoogleSessionProvider::get_assumable_roles() {
  FileLock lock(saml_provider_lock_path(), SIGN_IN_WAITING_NOTICE);
  if (auto cached = cached_roles(session_cache_, ASSUMABLE_ROLES_CACHE_KEY)) return *cached;
  std::string xml;
  try {
    xml = client().parse_saml();
  } catch (const ExpectedGoogleException& e) {
    Utils(defaults_.colors_enabled).error_exit(e.what());
  }
  auto roles = read_assumable_roles(xml, RoleValueLayout::RoleThenProvider, [&](const std::string& value) {
    Utils::write_error("saml-error.xml", xml);
    Utils(defaults_.colors_enabled)
        .error_exit(google_role_mismatch_message(value, (ERROR_LOG_DIR / "saml-error.xml").string()));
  });
  session_cache_.write(ASSUMABLE_ROLES_CACHE_KEY, nlohmann::json(roles));
  // The sign-in that listed the roles also serves the first role sessions: setup would
  // otherwise ask for a second code minutes after the first.
  session_cache_.write(SAML_ASSERTION_CACHE_KEY, xml);
  return roles;
}

}  // namespace zelko
