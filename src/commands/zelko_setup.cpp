/*
 * Fills a CLIDefaults record step by step from questions, remembered settings, environment
 * variables and AWS. The configure methods change the record they are given and return the same
 * reference. Sign-in choices come first, because finding the roles needs a provider; reading the
 * shared defaults comes last, because it needs a role and a region. The object itself carries what
 * must survive between steps: the credential store, the session manager and an MFA secret whose
 * user is not known yet.
 */
#include "commands/zelko_setup.hpp"

#include "auth/sessions/saml_browser_provider.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

#include "aws/ssm.hpp"
#include "data/ssm_dao.hpp"
#include "io/colour_output.hpp"
#include "io/input.hpp"
#include "settings/config_manager.hpp"
#include "settings/defaults_store.hpp"
#include "settings/provider_config.hpp"
#include "util/table.hpp"
#include "io/utils.hpp"

namespace zelko {

namespace {

using Zelko = Config::Section::Zelko;

// A remembered true/false answer; anything else stored in the settings file ends the run.
bool flag_answer(const ConfigManager::Value& value, const char* key) {
  // The value may be a real boolean or text; text goes through parse_bool, and a word it rejects
  // ends the run with the name of the setting.
  if (const bool* b = std::get_if<bool>(&value)) return *b;
  try {
    return Utils::parse_bool(std::get<std::string>(value));
  } catch (const ValueError&) {
    Utils::stc_error_exit(std::string("Invalid value found in zelko defaults file under ") + key +
                          ". It must be either 'true' or 'false'");
  }
}

// Keeps the order of first appearance, which is the order the questions later receive. The linear
// search suits short lists.
template <typename T>
void add_once(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

ZelkoSetup::ZelkoSetup(std::optional<CliCommand> command) : command_(std::move(command)) {}

SecretsManager& ZelkoSetup::secrets() {
  // Made on first use: choosing the credential store may ask for the keyring password.
  if (!secrets_) secrets_ = std::make_unique<SecretsManager>();
  return *secrets_;
}

SessionManager& ZelkoSetup::session_manager(const CLIDefaults& defaults) {
  // The defaults count only on the first call. Later calls return the same manager whatever record
  // they pass, so the provider and user must be settled before anything asks for it.
  if (!session_manager_) {
    provider_factory_ = std::make_unique<SessionProviderFactory>(defaults, sign_in_from(command_));
    session_manager_ = std::make_unique<SessionManager>(defaults, provider_factory_->instance());
  }
  return *session_manager_;
}

void ZelkoSetup::save_defaults(const CLIDefaults& defaults) { DefaultsStore::save_defaults(defaults); }

CLIDefaults ZelkoSetup::get_defaults() { return DefaultsStore::get_defaults(); }

// Settles the provider, the user and the MFA choices. Run it before configure_roles on the same
// object, which may have to finish storing the MFA secret.
CLIDefaults& ZelkoSetup::configure_auth(CLIDefaults& defaults, bool configure_provider) {
  // A provider already chosen is kept unless reconfiguring was asked for, but the questions about
  // the user below are still put.
  if (configure_provider || defaults.provider == Provider::UNSELECTED) {
    defaults.provider = ProviderInfo::from_name(Input::select_provider_name(ProviderInfo::names()));
  }
  const std::string provider_name = ProviderInfo::name(defaults.provider);
  if (defaults.provider == Provider::OKTA || defaults.provider == Provider::GOOGLE) {
    const std::string user = Input::get_user(provider_name);
    // The password is filed under the user name just typed, so the name has to be asked for first.
    secrets().set_password(user, Input::get_password(provider_name));
    defaults.user = user;
  } else if (defaults.provider == Provider::SAML) {
    // Named for the audit trail; the password goes to the provider's own page, never to zelko.
    defaults.user = Input::get_user(provider_name);
  }

  // Returns before the MFA settings are read, so remembered answers for another provider have no
  // effect here.
  if (defaults.provider == Provider::SAML) {
    // The provider's own page asks for every factor; zelko has no code to give.
    defaults.mfa_enabled = false;
    defaults.auto_mfa = false;
    if (configure_provider) defaults.provider_config = ProviderConfigFactory::instance(defaults.provider, false);
    return defaults;
  }
  ConfigManager settings = ConfigManager::zelko();
  const Color colours = ConfigManager::prompt_colours();
  const bool mfa = flag_answer(
      settings.get_or_prompt(Zelko::MFA_ENABLED, [] { return ConfigManager::Value(Input::select_mfa_enabled()); },
                             colours, false, std::string(MFA_DESC)),
      Zelko::MFA_ENABLED.key);
  // Automatic codes make sense only with MFA on; without it the question is skipped and the answer
  // is false.
  bool auto_mfa = false;
  if (mfa) {
    auto_mfa = flag_answer(
        settings.get_or_prompt(Zelko::AUTO_MFA, [] { return ConfigManager::Value(Input::select_auto_mfa()); },
                               colours, false, std::string(AUTO_MFA_DESC)),
        Zelko::AUTO_MFA.key);
  }
  defaults.mfa_enabled = mfa;
  defaults.auto_mfa = auto_mfa;

  if (auto_mfa) {
    const std::string secret = Input::get_mfa_secret();
    if (defaults.user) {
      secrets().set_mfa_secret(*defaults.user, secret);
    } else {
      // Secrets are stored by user, and this provider has not named one yet. The secret waits in
      // memory until configure_roles learns the user from the provider.
      pending_mfa_secret_ = secret;
    }
  }
  // Comes after the MFA questions because the provider's configuration depends on the answer.
  // Without configure_provider the existing configuration stays.
  if (configure_provider) defaults.provider_config = ProviderConfigFactory::instance(defaults.provider, mfa);
  return defaults;
}

CLIDefaults& ZelkoSetup::configure_extras(CLIDefaults& defaults) {
  // Only the exact word true counts, here and below: "1" or "TRUE" changes nothing. Another value
  // does not clear an entry already in extras.
  const char* disable = std::getenv("ZELKO_DISABLE_KEYRING");
  if (disable != nullptr && std::string(disable) == "true") defaults.extras["disable-keyring"] = true;
  // Okta and Google users whose provider asks for what zelko's questions cannot answer sign
  // in through the provider's own pages instead.
  const char* browser = std::getenv("ZELKO_BROWSER_SIGN_IN");
  if (browser != nullptr && std::string(browser) == "true") defaults.extras[BROWSER_SIGN_IN_KEY] = true;
  return defaults;
}

// Groups the roles into one row per account, in order of first appearance. Roles admin in account
// A, admin in B and readonly in A give two rows: A with "admin, readonly", then B with "admin".
std::vector<std::vector<std::string>> ZelkoSetup::role_table_rows(const std::vector<AssumableRole>& roles) {
  struct Account {
    std::string id, env;
    std::vector<std::string> roles;
  };
  std::vector<Account> accounts;
  for (const auto& r : roles) {
    auto it = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == r.account_id; });
    // insert returns an iterator to the new element, so it stays valid even when the vector has to
    // move its storage.
    if (it == accounts.end()) it = accounts.insert(accounts.end(), Account{r.account_id, "", {}});
    // Set for each role, so the last role of an account decides the environment shown.
    it->env = r.run_env.env;
    it->roles.push_back(r.role_name());
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& a : accounts) {
    std::string names;
    for (const auto& n : a.roles) names += (names.empty() ? "" : ", ") + n;
    // Shows just the first five characters of the account id: 123456789012 becomes "12345
    // [REDACTED]". A shorter id appears whole.
    rows.push_back({a.id.substr(0, 5) + " [REDACTED]", a.env, names});
  }
  return rows;
}

void ZelkoSetup::print_role_table(const std::vector<AssumableRole>& roles) {
  std::cout << render_grid(AssumableRole::tabulate_header(), role_table_rows(roles)) << std::endl;
}

// Asks the provider for the user's roles and records them with a default role and environment. A
// role or environment passed in replaces its question.
CLIDefaults& ZelkoSetup::configure_roles(CLIDefaults& defaults, const std::optional<RunEnv>& run_env,
                                         const std::optional<Role>& role) {
  auto provider = SessionProviderFactory(defaults, sign_in_from(command_)).instance();
  provider->cleanup_session_cache();
  const auto roles = provider->get_assumable_roles();
  // The provider may learn the user during sign-in, so this is read after the roles were fetched.
  // If it has none, the user already in the record stays.
  if (provider->defaults().user) defaults.user = provider->defaults().user;
  // Completes what configure_auth had to postpone. Clearing the pending copy keeps it from being
  // stored a second time.
  if (pending_mfa_secret_ && defaults.user) {
    secrets().set_mfa_secret(*defaults.user, *pending_mfa_secret_);
    pending_mfa_secret_.reset();
  }

  const Color c = Utils::default_colors(defaults.colors_enabled);
  std::cout << "\n" << c.fg_bl << "The following assumable roles were detected for user: "
            << defaults.user.value_or("None") << " - if something is missing, contact your system administrator."
            << c.rs << "\n\n" << std::flush;
  if (!roles.empty()) print_role_table(roles);

  std::vector<std::string> envs, role_names;
  for (const auto& r : roles) {
    add_once(envs, r.run_env.env);
    add_once(role_names, r.role_name());
  }
  const Role chosen_role = role ? *role : Role(Input::select_role(role_names));
  if (!role) std::cout << std::endl;
  RunEnv chosen_env;
  if (run_env) {
    chosen_env = *run_env;
    std::cout << "\nYour default environment has been set to: " << chosen_env.env
              << ". Commands without the --env option will run against this account." << std::endl;
  } else {
    chosen_env = RunEnv(Input::select_default_account(envs));
    std::cout << std::endl;
  }
  // The choices and lists are written together after both questions, so a question that throws
  // leaves these fields as they were.
  defaults.run_env = chosen_env;
  defaults.valid_envs = envs;
  defaults.valid_roles = role_names;
  defaults.assumable_roles = roles;
  defaults.role = chosen_role;
  return defaults;
}

CLIDefaults& ZelkoSetup::configure_preferences(CLIDefaults& defaults) {
  ConfigManager settings = ConfigManager::zelko();
  const Color colours = ConfigManager::prompt_colours();
  const auto region =
      settings.get_or_prompt(Zelko::AWS_REGION, [] { return ConfigManager::Value(Input::select_region()); }, colours);
  // A setting that does not hold text falls back to us-east-1.
  defaults.region = std::get_if<std::string>(&region) ? std::get<std::string>(region) : std::string("us-east-1");
  defaults.colors_enabled = flag_answer(
      settings.get_or_prompt(Zelko::COLORS_ENABLED,
                             [] { return ConfigManager::Value(Input::select_enable_colors()); }, colours, true),
      Zelko::COLORS_ENABLED.key);
  // The sign-ins that finish the setup report in the choice just made, as later runs will.
  choose_colour_output(defaults.colors_enabled);
  defaults.report_errors = true;
  // Missing, or a word that is neither true nor false: counted as the default, on.
  const auto metrics = settings.get_property(Zelko::USAGE_TRACKING);
  bool tracking = true;
  if (metrics) {
    try {
      tracking = Utils::parse_bool(*metrics);
    } catch (const ValueError&) {
    }
  }
  defaults.usage_tracking = tracking;
  return defaults;
}

// Needs the roles from configure_roles and the region from configure_preferences. The first role
// in the list serves to read the parameters.
CLIDefaults& ZelkoSetup::configure_zelko_defaults(CLIDefaults& defaults) {
  if (defaults.assumable_roles.empty()) {
    throw std::runtime_error("No assumable roles were found for your user, so Zelko Cloud's defaults cannot be read.");
  }
  const GlobalEnvironment env{defaults.assumable_roles.front(), defaults.region};
  SessionManager& manager = session_manager(defaults);
  const aws::Session session = manager.get_session(env, true);
  // Read after the session was obtained, as signing in may be what reveals the serial. An absent
  // one does not erase the value in the record.
  if (manager.session_provider->defaults().mfa_serial) {
    defaults.mfa_serial = manager.session_provider->defaults().mfa_serial;
  }
  const SsmDao ssm{aws::SsmClient(session)};
  const auto required = [&](const std::string& name) {
    const auto value = ssm.get_parameter(name);
    if (!value) throw ValueError("Required parameter " + name + " is missing!");
    return *value;
  };
  defaults.service_ns = required("/zelko/defaults/service-namespace");
  // The parameter must be a JSON array of strings, such as ["eu-west-1","us-east-1"], which gives
  // two regions. Malformed JSON or another element type throws, by which time service_ns is
  // already set.
  defaults.enabled_regions = nlohmann::json::parse(required("/zelko/regions")).get<std::vector<std::string>>();
  return defaults;
}

std::vector<AssumableRole> ZelkoSetup::get_assumable_roles(const std::optional<CLIDefaults>& defaults) {
  // The stored defaults are read only when the caller supplies none. The provider is built afresh
  // from this record, leaving the shared session manager untouched.
  const CLIDefaults record = defaults ? *defaults : get_defaults();
  return SessionProviderFactory(record, sign_in_from(command_)).instance()->get_assumable_roles();
}

}  // namespace zelko
