#pragma once
// What the files of the Google sign-in share: its constants, the parsed page, the cookie jar of
// one sign-in and the small text helpers the pages need. Not for use outside the Google client.

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions/google_client.hpp"
#include "aws/xml_nodes.hpp"
#include "util/public_suffix.hpp"
#include "util/text.hpp"

namespace zelko {
namespace google_pages {

inline constexpr const char* INVALID_CREDENTIALS = "Invalid username or password";
inline constexpr const char* EXTRA_STEP = "This extra step shows that it\u2019s really you trying to sign in";
inline constexpr const char* NO_SAML =
    "Something went wrong - Could not find SAML response, check your credentials or use --save-failure-html to "
    "debug.";
inline constexpr const char* NO_DEVICE = "No U2F device found. Please check your setup.";

constexpr std::chrono::milliseconds PROMPT_WAIT_PAUSE{500};
constexpr std::chrono::milliseconds U2F_FETCH_TIMEOUT{10'000};

// An address setting that must be https (trailing slashes dropped).
std::string setting(const char* variable, const char* built_in);

struct XPathContextDeleter {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathObjectDeleter {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};

using aws::node_attribute;

inline std::string text(const xmlNode* n) { return std::string(trim(aws::node_text(n))); }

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

FormFields named_inputs(const Html& html, xmlNode* form);
inline std::string without_query(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }
std::string url_encode(const std::string& s);
// An address a page names, made absolute against the page's own.
std::string resolve(const std::string& target, const std::string& page_url);
// A path a page names, on the sign-in service `base`: the host is always base's own, since a
// text joined onto it (".evil.com/x") would otherwise name another host.
std::string on_base(const std::string& base, const std::string& target);
std::string reason_phrase(int status);
std::vector<std::string> split(std::string_view text, char sep);
bool program_on_path(const std::string& name);
bool is_base64(const std::string& s);
std::string base64_any_decode(const std::string& s);
void walk_handles(const nlohmann::json& node, const std::string& challenge_url, std::vector<std::string>& out);
std::optional<std::string> find_app_id(const nlohmann::json& node, int depth);

}  // namespace google_pages

struct Google::Page {
  std::string url;
  int status = 0;
  std::string body;
  std::shared_ptr<google_pages::Html> html_;

  const google_pages::Html& html() {
    if (!html_) html_ = std::make_shared<google_pages::Html>(body);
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
    const auto parts = google_pages::split(header, ';');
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
        // A cookie for another site is not taken, nor one for a whole top-level domain ("com")
        // or another public suffix ("co.uk", "github.io"), which every other site under it
        // would be sent. A suffix that is the host itself stays that host's own cookie.
        const bool site = d.find('.') != std::string::npos && d.front() != '.' && d.back() != '.';
        if (!site || !(host == d || (host.size() > d.size() && host.ends_with("." + d)))) return;
        if (!PublicSuffixes::system().is_public_suffix(d)) {
          c.domain = d;
          c.host_only = false;
        } else if (host != d) {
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

}  // namespace zelko
