#pragma once
// Signing in to any SAML 2.0 identity provider in a real browser window that zelko controls
// over the DevTools protocol (Chromium, Google Chrome or Microsoft Edge, through
// --remote-debugging-pipe). The person signs in with whatever the provider asks for; zelko
// only watches for the form POST to the AWS sign-in endpoint, which the browser's Fetch
// domain holds before it is sent: the SAMLResponse is taken from it, and the window is
// answered with a page saying it may be closed. The assertion never reaches AWS's sign-in
// page, nor any other address.
//
// The browser keeps its own profile in ~/.zelko/browser (owner-only), so a provider's
// "remember this device" lasts from one sign-in to the next.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelko {

inline constexpr const char* AWS_SAML_ENDPOINT = "https://signin.aws.amazon.com/saml";
inline constexpr std::chrono::seconds BROWSER_SIGN_IN_TIMEOUT{300};

struct BrowserSignInOptions {
  std::string start_url;                 // the provider's AWS application link
  std::optional<std::string> browser;    // a configured browser; ZELKO_BROWSER outranks it
  std::filesystem::path profile_dir;     // empty: ~/.zelko/browser
  std::chrono::seconds timeout = BROWSER_SIGN_IN_TIMEOUT;  // ZELKO_BROWSER_TIMEOUT outranks it
};

// The browser to start: ZELKO_BROWSER, else `configured`, else the first of the usual
// Chromium-family names on PATH (and the usual macOS application paths). Nothing when none.
std::optional<std::string> find_browser(const std::optional<std::string>& configured);

// Runs the sign-in; gives the SAMLResponse as posted (Base64 text). Throws SignInError when no
// browser is found (naming what to install), the window is closed, the time runs out or the
// browser fails.
std::string browser_saml_sign_in(const BrowserSignInOptions& options);

// The value of `name` in an application/x-www-form-urlencoded body ('+' is a space).
std::optional<std::string> form_value(const std::string& body, const std::string& name);

}  // namespace zelko
