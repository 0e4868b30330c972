// The second step of a prompt on the phone, answered in the Google app.

#include "auth/sessions/google_pages.hpp"


namespace zelko {

using namespace google_pages;

Google::Page Google::handle_prompt(const Page& page_in) {
  Page page = page_in;
  const std::string api_key = node_attribute(page.html().first("//div[@data-api-key]"), "data-api-key");
  const std::string tx_id = node_attribute(page.html().first("//div[@data-tx-id]"), "data-tx-id");
  if (xmlNode* number = page.html().first("//div[@jsname='EKvSSd']")) {
    prompter_->say("numerical code for prompt: " + text(number));
  }
  prompter_->say("Open the Google App, and tap 'Yes' on the prompt to sign in ...");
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

}  // namespace zelko
