// The second step of a code sent to a phone number the person types (SMS or voice call).

#include "auth/sessions/google_pages.hpp"

#include "util/log.hpp"

namespace zelko {

using namespace google_pages;

Google::Page Google::handle_iap(const Page& page_in) {
  Page page = page_in;
  const std::string phone = prompter_->line("Enter your phone number:");
  std::string method;
  while (method.empty()) {
    const std::string choice(trim(prompter_->line("Type 1 to receive a code by SMS or 2 for a voice call:")));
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

  const std::string code = prompter_->line("Enter " + method + " token: G-");
  FormFields second;
  for (const char* name : taken) second.set(name, sent.html().input_value(name).value_or(std::string()));
  second.set("continue", sent.html().input_value("continue").value_or(std::string()));
  second.set("pin", code);
  return post(without_query(sent.url), second);
}

}  // namespace zelko
