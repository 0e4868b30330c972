#include "settings/provider_config.hpp"
#include <cctype>

#include <iostream>
#include <algorithm>
#include <string_view>

#include "aws/http.hpp"
#include "io/input.hpp"
#include "settings/config_manager.hpp"
#include "util/list_rendering.hpp"
#include "io/input_checks.hpp"
#include "io/run_end.hpp"
#include "util/exit_request.hpp"

namespace zelko {

using namespace Config::Section;

namespace {

// A bool setting becomes the word "true" or "false". Anything else must hold a string, since
// std::get throws std::bad_variant_access for another alternative.
std::string as_text(const ConfigManager::Value& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return std::get<std::string>(v);
}

std::string read_plain(const std::string& prompt) {
  // No line at all means the input has ended, which is different from an empty line: the first
  // throws ExitRequest with code 1, the second is returned for the caller to check.
  auto line = Input::source().plain_line(prompt);
  if (!line) {
    std::cerr << INPUT_ENDED_MESSAGE << std::endl;
    throw ExitRequest{1};
  }
  return *line;
}

// Offers the stored value unless it is still the template's placeholder.
std::string ask_unless_placeholder(ConfigManager& cfg, const ConfigKey& key, const char* placeholder,
                                   const std::function<ConfigManager::Value()>& question,
                                   const std::optional<std::string>& desc = std::nullopt) {
  const auto stored = cfg.get_property(key);
  const bool real = stored && !stored->empty() && *stored != placeholder;
  return as_text(cfg.get_or_prompt(key, question, ConfigManager::prompt_colours(), !real, desc));
}

}  // namespace

std::string BastionSetup::get_profile() {
  const std::string answer =
      read_plain("Please input your aws profile linked to your credentials in your `bastion` account: ");
  run_end::unless_plain(!answer.empty(), "You must input a valid profile name.");
  return answer;
}

// The MFA flag is accepted but ignored, because the profile is the only setting here.
BastionProviderConfig BastionSetup::configure(bool) {
  ConfigManager cfg(config_override_file_path());
  return BastionProviderConfig{as_text(cfg.get_or_prompt(Bastion::PROFILE, [] { return get_profile(); }))};
}

std::string GoogleSetup::get_idp_id() {
  const std::string answer = read_plain("\nPlease input the Identity Provider ID associated with your Google Account: ");
  input_checks::is_valid_input(Color{}, answer, "Identity Provider Id");
  return answer;
}

std::string GoogleSetup::get_sp_id() {
  const std::string answer = read_plain(
      "\nPlease input the Service Provider ID associated with your Google SAML configuration (this is a number lke "
      "123456789) : ");
  input_checks::is_valid_input(Color{}, answer, "Service Provider Id");
  return answer;
}

GoogleProviderConfig GoogleSetup::configure(bool) {
  ConfigManager cfg(config_override_file_path());
  GoogleProviderConfig out;
  out.idp_id = ask_unless_placeholder(cfg, Google::IDP_ID, FAKE_GOOGLE_IDP_ID, [] { return get_idp_id(); });
  out.sp_id = ask_unless_placeholder(cfg, Google::SP_ID, FAKE_GOOGLE_SP_ID, [] { return get_sp_id(); });
  return out;
}

std::string OktaSetup::get_app_link() {
  const std::string answer = Input::input(
      "Please input your OKTA AWS Application Embed Link. It's usually something like "
      "'https://your-company.okta.com/home/amazon_aws/0oa1b2c3d4E5F6g7H8i9/272': ");
  input_checks::is_valid_input(Color{}, answer, "OKTA AWS Application URL");
  return answer;
}

std::string OktaSetup::get_factor_type() {
  const std::string types = render_list(SUPPORTED_OKTA_FACTOR_TYPES);
  const std::string answer =
      Input::input("\nPlease select your OKTA MFA Factor type. Supported Types are " + types + ": ",
                   WordCompleter{SUPPORTED_OKTA_FACTOR_TYPES, false, false});
  bool known = false;
  for (const auto& t : SUPPORTED_OKTA_FACTOR_TYPES) known = known || t == answer;
  run_end::unless_plain(known, "You must select a factor type from: " + types);
  return answer;
}

OktaProviderConfig OktaSetup::configure(bool mfa_enabled) {
  ConfigManager cfg(config_override_file_path());
  OktaProviderConfig out;
  out.app_link =
      ask_unless_placeholder(cfg, Okta::APP_LINK, FAKE_OKTA_APP_LINK, [] { return get_app_link(); }, OKTA_APP_LINK_DESC);
  // The user name and password will go to this host: shown, so a link that leads elsewhere is seen.
  std::cout << "zelko signs in to OKTA at https://" << base_url(out.app_link) << std::endl;
  if (mfa_enabled) {
    out.factor_type = as_text(cfg.get_or_prompt(Okta::FACTOR_TYPE, [] { return get_factor_type(); },
                                                ConfigManager::prompt_colours(), false, OKTA_MFA_TYPE_DESC));
  }
  return out;
}

namespace {

// A host name as DNS writes it: labels of letters, digits and inner hyphens, no empty label.
bool is_dns_name(const std::string& host) {
  std::size_t start = 0;
  while (start <= host.size()) {
    const auto end = std::min(host.find('.', start), host.size());
    const std::string_view label(host.data() + start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string OktaSetup::base_url(const std::string& app_link) {
  // The user name and password go to this address, so it is the link's own authority, parsed
  // as a URL; never an address found somewhere inside the link (a query, a fragment, a path).
  const auto url = aws::parse_url(app_link);
  const bool ok = url && url->scheme == "https" && is_dns_name(url->host) && url->host.ends_with(".com") &&
                  url->host.size() > 4;
  if (!ok) {
    run_end::with_plain_error("Unable to parse base url from OKTA application link: " + app_link +
                              ", are you sure this link is valid?");
  }
  return url->authority();
}

std::string SamlSetup::get_app_link() {
  const std::string answer = Input::input(
      "Please input your identity provider's AWS application link (the address that signs you in to the AWS "
      "console), e.g. 'https://login.example.com/app/aws': ");
  const auto url = aws::parse_url(answer);
  run_end::unless_plain(url && url->scheme == "https" && !url->host.empty(),
                        "The AWS application link must be an https address: " + answer);
  return answer;
}

std::string SamlSetup::get_provider_name() {
  const std::string answer =
      Input::input("Please input the name of your SAML identity provider in AWS IAM (as in "
                   "arn:aws:iam::<account>:saml-provider/<name>): ");
  bool word = !answer.empty();
  for (const char c : answer) word = word && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  run_end::unless_plain(word, "The SAML provider name must be letters, digits or underscores: " + answer);
  return answer;
}

SamlProviderConfig SamlSetup::configure() {
  SamlProviderConfig out;
  out.app_link = get_app_link();
  out.provider_name = get_provider_name();
  std::cout << "zelko signs you in at " << out.app_link << " in a browser window." << std::endl;
  return out;
}

std::optional<ProviderConfig> ProviderConfigFactory::instance(Provider provider, bool mfa_enabled) {
  switch (provider) {
    case Provider::SAML: return SamlSetup::configure();
    case Provider::OKTA: return OktaSetup::configure(mfa_enabled);
    case Provider::GOOGLE: return GoogleSetup::configure(mfa_enabled);
    case Provider::AWS_BASTION: return BastionSetup::configure(mfa_enabled);
    default: return std::nullopt;
  }
}

}  // namespace zelko
