// The page on which Google lets the person choose the second step.

#include "auth/sessions/google_pages.hpp"

#include "io/utils.hpp"

namespace zelko {

using namespace google_pages;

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
  prompter_->say("Choose MFA method from available:");
  for (std::size_t i = 0; i < methods.size(); ++i) prompter_->say(std::to_string(i + 1) + ": " + methods[i].second);
  const std::string answer = prompter_->optional_line("Enter MFA choice number (1): ");
  std::size_t chosen = 0;
  const std::string typed(trim(answer));
  if (!typed.empty()) {
    const auto number = Utils::safe_cast_int(typed);
    if (!number || *number < 1) {
      throw SignInError(SignInFailure::WrongAnswer,
                        typed + " is not one of the listed MFA methods. Please choose a number from 1 to " +
                            std::to_string(methods.size()) + ".",
                        SignInReport::ErrorLine);
    }
    if (*number <= static_cast<long long>(methods.size())) chosen = static_cast<std::size_t>(*number - 1);
  }
  prompter_->say("MFA Type Chosen: " + methods[chosen].second);
  FormFields fields = named_inputs(page.html(), methods[chosen].first);
  if (page.html().first("//input[@name='TrustDevice']") != nullptr) fields.set("TrustDevice", "on");
  return post(on_base(base_url_, node_attribute(methods[chosen].first, "action")), fields);
}

}  // namespace zelko
