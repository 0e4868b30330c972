/*
 * Exchanges an identity provider's SAML assertion for temporary AWS credentials and reads the
 * roles it offers. A session request goes through the role session cache, whose callback takes the
 * cached or a fresh assertion, sends it to STS and, after a service error, signs in once more. The
 * assertion is written back after a successful exchange; both caches share one vault. Role parsing
 * keeps no sign-in state: the XML gives the attribute values, and a pattern chosen by layout
 * splits each one.
 */
#include "auth/sessions/sso_provider.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "aws/xml_nodes.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "io/utils.hpp"

namespace zelko {

namespace {

// The caches only save sign-ins: a damaged file costs the user one more.
inline constexpr const char* SIGN_IN_AGAIN = "You will be signed in again.";

// Compares the namespace URI and not the prefix, so saml:Attribute and saml2:Attribute both match
// when bound to the SAML assertion namespace.
bool is_saml_element(const xmlNode* n, const char* local_name) {
  return n->type == XML_ELEMENT_NODE && n->ns != nullptr && n->ns->href != nullptr &&
         xmlStrEqual(n->ns->href, BAD_CAST SAML_ASSERTION_NAMESPACE) && xmlStrEqual(n->name, BAD_CAST local_name);
}

// The first role attribute in document order, or null.
const xmlNode* find_role_attribute(const xmlNode* n) {
  // A node is tested before its children, and its children before its next sibling, which gives
  // document order. A null child list ends that branch.
  for (; n != nullptr; n = n->next) {
    if (is_saml_element(n, "Attribute") && aws::node_attribute(n, "Name") == AWS_ROLE_ATTRIBUTE) return n;
    if (const xmlNode* found = find_role_attribute(n->children)) return found;
  }
  return nullptr;
}

}  // namespace

const std::string& role_value_pattern(RoleValueLayout layout) {
  // Both patterns capture the same five parts, but the group numbers depend on the layout. For
  // arn:aws:iam::111122223333:saml-provider/okta,arn:aws:iam::111122223333:role/app-dev-admin,
  // this one gives 1 = 111122223333, 2 = okta, 3 = app-dev-admin, 4 = dev and 5 = admin.
  static const std::string okta = R"(^arn:aws:iam::([0-9]+):saml-provider/(\w+),arn:aws:iam::.*role/(\w+-(\w+)-(\w+)))";
  static const std::string google = R"(^arn:aws:iam::([0-9]+):role/(\w+-(\w+)-(\w+)),.*saml-provider/(\w+))";
  return layout == RoleValueLayout::ProviderThenRole ? okta : google;
}

std::vector<std::string> role_attribute_values(const std::string& assertion_xml) {
  // The document owns every node reached below, so texts are copied into strings before it is
  // freed on return. XML_PARSE_NONET forbids network fetches; the other flags stop libxml2 from
  // printing its own messages.
  std::unique_ptr<xmlDoc, aws::XmlDocFree> doc(
      xmlReadMemory(assertion_xml.data(), static_cast<int>(assertion_xml.size()), "assertion.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) throw std::runtime_error("The SAML assertion from your identity provider is not XML.");
  const xmlNode* attribute = find_role_attribute(xmlDocGetRootElement(doc.get()));
  if (attribute == nullptr) {
    throw std::runtime_error(std::string("The SAML assertion from your identity provider has no ") +
                             AWS_ROLE_ATTRIBUTE + " attribute, so it names no role you may assume.");
  }
  std::vector<std::string> values;
  for (const xmlNode* c = attribute->children; c != nullptr; c = c->next) {
    if (is_saml_element(c, "AttributeValue")) values.push_back(aws::node_text(c));
  }
  return values;
}

std::optional<AssumableRole> read_role_value(const std::string& value, RoleValueLayout layout) {
  // ECMAScript's \w is exactly a letter, digit or underscore.
  static const std::regex okta(role_value_pattern(RoleValueLayout::ProviderThenRole));
  static const std::regex google(role_value_pattern(RoleValueLayout::RoleThenProvider));
  std::smatch m;
  if (layout == RoleValueLayout::ProviderThenRole) {
    if (!std::regex_search(value, m, okta)) return std::nullopt;
    return AssumableRole{m[1].str(), RunEnv(m[4].str()), Role(m[5].str(), m[3].str()), m[2].str(), std::nullopt};
  }
  if (!std::regex_search(value, m, google)) return std::nullopt;
  // Here the role comes first, so the provider is group 5 and the role name and its parts are 2, 3
  // and 4. These indices must follow any change to the pattern's groups.
  return AssumableRole{m[1].str(), RunEnv(m[3].str()), Role(m[4].str(), m[2].str()), m[5].str(), std::nullopt};
}

std::vector<AssumableRole> read_assumable_roles(const std::string& assertion_xml, RoleValueLayout layout,
                                                const std::function<void(const std::string&)>& on_mismatch) {
  std::vector<AssumableRole> roles;
  for (const auto& value : role_attribute_values(assertion_xml)) {
    // Tested before the pattern, so these values cause no mismatch call. The name may stand
    // anywhere in the value.
    if (value.find(ZELKO_DEFAULT_ROLE_NAME) != std::string::npos) continue;
    if (auto role = read_role_value(value, layout)) {
      roles.push_back(std::move(*role));
    } else if (on_mismatch) {
      on_mismatch(value);
    }
  }
  return roles;
}

std::string okta_role_mismatch_warning(const std::string& value) {
  return value + " is of an invalid pattern, it must match: " + role_value_pattern(RoleValueLayout::ProviderThenRole) +
         " for zelko to dynamically map account_id -> run_env -> role for OKTA users. If this is not a zelko role, "
         "ignore this message.";
}

NowMillis system_now_millis() {
  return [] { return static_cast<std::int64_t>(Utils::millis_since_epoch()); };
}

// Members are initialised in declaration order, so vault_ must stay declared before the two caches
// that take it. The parameter defaults has been moved from by then, hence defaults_. An empty
// now_ms falls back to the system clock.
SSOSessionProvider::SSOSessionProvider(CLIDefaults defaults, SignInFrom from, NowSeconds now,
                                       NowMillis now_ms)
    : SessionProvider(std::move(defaults), from, std::move(now)),
      now_ms_(now_ms ? std::move(now_ms) : system_now_millis()),
      vault_(session_vault(defaults_)),
      role_sessions_("sts-sessions", sts_sessions_vault_path(), vault_, DamagedFileHandling{true, SIGN_IN_AGAIN}),
      assertion_cache_("saml-assertion", sso_saml_vault_path(), vault_, DamagedFileHandling{true, SIGN_IN_AGAIN}) {}

aws::AssumeRoleWithSamlResult SSOSessionProvider::assume_role_with_saml(const aws::AssumeRoleWithSamlRequest& request) {
  // The assertion is the proof; the process's own AWS configuration supplies only the endpoint.
  std::call_once(sts_once_, [this] { sts_ = std::make_unique<aws::StsClient>(aws::Session()); });
  // sts_ is built on the first call while concurrent callers wait. If building it throws, the next
  // call tries again.
  return sts_->assume_role_with_saml(request);
}

std::string SSOSessionProvider::current_assertion(bool prompt, const std::optional<std::string>& mfa) {
  std::int64_t last_write = 0;
  nlohmann::json stored;
  try {
    std::tie(last_write, stored) = assertion_cache_.get(SAML_ASSERTION_CACHE_KEY);
  } catch (const std::system_error& e) {
    // A missing cache file is an ordinary first run: stored stays null and fails the check below.
    // Other system errors go to the caller.
    if (e.code() != std::errc::no_such_file_or_directory) throw;
  }
  // The age limit is inclusive: an entry written at 1,000,000 ms is used up to 1,300,000 ms.
  // prompt plays no part in this choice; it is only passed on when a new assertion is needed.
  const bool usable = stored.is_string() && !stored.get<std::string>().empty() &&
                      now_ms_() - last_write <= SAML_ASSERTION_MAX_AGE;
  if (usable) return stored.get<std::string>();
  std::string fresh = get_saml_assertion(prompt, mfa);
  assertion_cache_.write(SAML_ASSERTION_CACHE_KEY, fresh);
  return fresh;
}

aws::AssumeRoleWithSamlResult SSOSessionProvider::exchange(const GlobalEnvironment& env,
                                                           const std::string& assertion) {
  aws::AssumeRoleWithSamlRequest request;
  request.role_arn = env.role.role_arn();
  request.principal_arn =
      "arn:aws:iam::" + env.role.account_id + ":saml-provider/" + env.role.provider_name.value_or(std::string());
  // Assertions are cached and passed around as XML text; STS takes them in Base64, so they are
  // encoded just before the request.
  request.saml_assertion = aws::base64_encode(assertion);
  request.duration_seconds = SAML_ROLE_SESSION_SECONDS;
  return assume_role_with_saml(request);
}

ZelkoAWSSession SSOSessionProvider::new_credentials(const GlobalEnvironment& env, bool prompt, bool exit_on_fail,
                                                    const std::optional<std::string>& mfa) {
  std::string assertion = current_assertion(prompt, mfa);
  aws::AssumeRoleWithSamlResult result;
  try {
    try {
      result = exchange(env, assertion);
    } catch (const aws::AwsServiceError& e) {
      // Most often an assertion STS no longer accepts: one brand-new sign-in, one more try.
      log::info("STS refused the cached SAML assertion ({}); signing in again.", e.code());
      // This assertion is stored only after its exchange succeeds. A second refusal leaves the
      // inner handler for the outer ones, so there is no third try.
      assertion = get_saml_assertion(prompt, mfa);
      result = exchange(env, assertion);
    }
  } catch (const aws::AwsValidationError& e) {
    if (!exit_on_fail) throw;
    throw failure(SignInFailure::Refused, std::string("Error authenticating with AWS from SAML Assertion: ") + e.what());
  } catch (const aws::AwsServiceError& e) {
    if (!exit_on_fail) throw;
    if (e.code() == "AccessDenied") {
      throw failure(SignInFailure::Refused, std::string("Error authenticating with AWS from SAML Assertion: ") + e.what());
    }
    prompter().say(e.what());
    throw failure(SignInFailure::Refused,
                  "Error getting session for role: " + env.role.role_arn() + " -- Are you sure you have permissions?");
  }
  // Every successful exchange renews the assertion's age, so a burst of role sessions shares it.
  assertion_cache_.write(SAML_ASSERTION_CACHE_KEY, assertion);
  return ZelkoAWSSession::from_credentials(result.credentials);
}

aws::Session SSOSessionProvider::get_session(const GlobalEnvironment& env, bool prompt, bool exit_on_fail,
                                             const std::optional<std::string>& mfa) {
  // One sign-in at a time, across threads and runs: the others then find the session it stored.
  CachedRoleSessions::Settings settings;
  settings.lock = saml_provider_lock_path();
  settings.lock_notice = SIGN_IN_WAITING_NOTICE;
  // The callback captures the arguments by reference, so it must not be kept beyond this call.
  return role_session_cache(role_sessions_, std::move(settings))
      .get(env, prompt, [&] { return new_credentials(env, prompt, exit_on_fail, mfa); });
}

std::optional<std::vector<AssumableRole>> SSOSessionProvider::cached_roles(const CacheManager& cache,
                                                                        const std::string& key) const {
  try {
    const CacheEntry cached = cache.get_entry(key);
    // An empty list counts as missing. The age check is strict: an entry exactly as old as the
    // interval is no longer used.
    if (cached.value.is_array() && !cached.value.empty() && now_ms_() - cached.last_write < DEFAULT_REFRESH_INTERVAL) {
      return cached.value.get<std::vector<AssumableRole>>();
    }
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::no_such_file_or_directory) throw;
  } catch (const nlohmann::json::exception&) {
    // Roles of another shape are read again from a new assertion.
  }
  return std::nullopt;
}

}  // namespace zelko
