// The second step of a code sent by SMS to the phone on the account.

#include "auth/sessions/google_pages.hpp"


namespace zelko {

using namespace google_pages;

Google::Page Google::handle_sms(const Page& page_in) {
  Page page = page_in;
  const std::string answer = prompter_->line("Enter SMS token: G-");
  FormFields fields = named_inputs(page.html(), page.html().first("//form"));
  if (fields.has("TrustDevice")) fields.set("TrustDevice", "on");
  fields.set("Pin", answer);
  fields.erase("SendMethod");
  return post(without_query(page.url), fields);
}

}  // namespace zelko
