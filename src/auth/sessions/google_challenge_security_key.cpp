// The second step of a security key (U2F): the signed challenge, and the check that the key
// signs only for an app ID that trusts the page.

#include "auth/sessions/google_pages.hpp"

#include "aws/http.hpp"
#include "util/errors.hpp"
#include "util/log.hpp"

namespace zelko {

using namespace google_pages;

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
    throw SignInError(SignInFailure::Failed, "Was unable to find appid value in googles SAML page",
                      SignInReport::Logged);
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
    (void)prompter_->optional_line("Insert your U2F device and press enter to try again...");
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
      throw SignInError(SignInFailure::Failed, "The number of redirects exceeded the maximum allowed.",
                        SignInReport::Logged);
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

}  // namespace zelko
