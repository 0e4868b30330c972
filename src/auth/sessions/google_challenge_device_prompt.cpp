// The second step of a confirmation on a device, after which the person presses Enter.

#include "auth/sessions/google_pages.hpp"


namespace zelko {

using namespace google_pages;

Google::Page Google::handle_dp(const Page& page_in) {
  Page page = page_in;
  (void)prompter_->optional_line("Check your phone - after you have confirmed response press ENTER to continue.");
  xmlNode* form = page.html().first("//form[@id='challenge']");
  return post(on_base(base_url_, node_attribute(form, "action")), named_inputs(page.html(), form));
}

}  // namespace zelko
