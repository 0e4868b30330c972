// The second step of an authenticator code (TOTP).

#include "auth/sessions/google_pages.hpp"


namespace zelko {

using namespace google_pages;

std::string Google::totp_code() {
  if (!defaults_.mfa_enabled) {
    throw ExpectedGoogleException("MFA token required for " + config_.username + " but none supplied.");
  }
  if (defaults_.auto_mfa.value_or(false) && secrets_ != nullptr) return secrets_->get_next_mfa(config_.username);
  return prompter_->mfa_code();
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

}  // namespace zelko
