/*
 * Signs the user in by one of three routes. execute() sends the sandbox command to login_sandbox()
 * and everything else to login(), which first tries the device sign-in for a --profile set up for
 * IAM Identity Center and otherwise asks the configured provider for a session per role. The
 * sandbox route replaces the existing setup: it clears stored state, fetches temporary keys over
 * HTTP, writes them to an AWS profile and only then runs the setup steps that depend on that
 * profile. Both commands share the command line and the defaults record taken in the constructor.
 */
#include "commands/help/login.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "aws/encoding.hpp"
#include "aws/http.hpp"
#include "auth/sessions/saml_browser_provider.hpp"
#include "aws/session.hpp"
#include "aws/sso.hpp"
#include "build_settings.hpp"
#include "io/colour_output.hpp"
#include "io/input.hpp"
#include "settings/config_manager.hpp"
#include "settings/environment_validator.hpp"
#include "util/list_rendering.hpp"
#include "io/utils.hpp"
#include "commands/command_env.hpp"

extern char** environ;

namespace zelko {

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// menu and the check of a typed role both use this one list.
const std::vector<std::string>& SANDBOX_ROLES() {
  static const std::vector<std::string> roles{"dev", "devops", "sre", "data", "dba", "admin"};
  return roles;
}

SandboxLoginResponse SandboxLoginResponse::parse(const std::string& body) {
  // With exceptions turned off, malformed text gives a discarded value, which is_object() refuses
  // just as it does an array or a bare string. The JSON library's own parse error, which can quote
  // the input, therefore never arises.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) throw std::runtime_error("The Zelko sandbox answered with something other than JSON.");
  SandboxLoginResponse response;
  // Looks up one required text. A missing member and one of another type, such as a number or
  // null, end in the same error, which carries the member's name but not its value. An empty text
  // is accepted.
  const auto member = [&json](const char* name) {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string()) {
      throw std::runtime_error(std::string("The Zelko sandbox's answer lacks the text ") + name + ".");
    }
    return it->get<std::string>();
  };
  response.AWS_ACCESS_KEY_ID = member("AWS_ACCESS_KEY_ID");
  response.AWS_SECRET_ACCESS_KEY = member("AWS_SECRET_ACCESS_KEY");
  response.AWS_SESSION_TOKEN = member("AWS_SESSION_TOKEN");
  return response;
}

std::string sandbox_base_url() {
  // A variable that is set but empty counts as unset, so the build's address is used.
  const char* override_url = std::getenv("ZELKO_SANDBOX_URL");
  return override_url != nullptr && *override_url != '\0' ? std::string(override_url)
                                                          : std::string(ZELKO_SANDBOX_API_BASE_URL);
}

std::optional<std::string> sandbox_credentials_url(const std::string& base, const std::string& role,
                                                   const std::string& user) {
  const auto url = aws::parse_url(base);
  if (!url) return std::nullopt;
  // Trailing slashes go because the appended path starts with one. A base path of "/x//" becomes
  // "/x", and role "dev" with user "a&b" then gives
  // "/x/sandbox-bastion/v1/get-credentials?role=dev&user=a%26b" after the origin.
  std::string path = url->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  // The user name is typed freely; encoded, it cannot add parameters of its own.
  return url->origin() + path + SANDBOX_CREDENTIALS_PATH + "?role=" + aws::uri_encode(role) +
         "&user=" + aws::uri_encode(user);
}

// The command word passed to the base class, LOGIN when the help context has none, is what
// execute() relies on to tell the two logins apart. Only a pointer to the context is kept, so
// env's context must outlive this object. The defaults are read here, before login_sandbox() wipes
// the stored ones, so that method still has the earlier record in hand.
Login::Login(CommandEnv& env)
    : HelpCommand(env.help_context().command.value_or(vocab::LOGIN), env.help_context()),
      setup_(env.context().command),
      zelko_context_(&env.context()),
      defaults_(ZelkoSetup::get_defaults()) {}

void Login::execute() {
  run_tracked([this] {
    if (type_ == vocab::SANDBOX) {
      login_sandbox();
    } else {
      login();
    }
  });
}

namespace {

// Hands the address to the desktop's opener when there is a desktop; the address is printed
// either way, for a remote shell or a browser on another device.
void open_address(const std::string& address) {
  // Only the exact text "true" turns the browser off; "1" or "TRUE" does not.
  const char* no_browser = std::getenv("ZELKO_UI_NO_BROWSER");
  if (no_browser != nullptr && std::string(no_browser) == "true") return;
  // Away from macOS, a desktop is assumed when either the X11 or the Wayland variable exists. With
  // neither there is nowhere to show a page.
  if (!Utils::is_mac() && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return;
  const char* opener = Utils::is_mac() ? "open" : "xdg-open";
  // The opener is started without a shell, so characters such as & in the address reach it
  // untouched as part of one argument. The casts are needed because posix_spawnp takes non-const
  // pointers.
  char* argv[] = {const_cast<char*>(opener), const_cast<char*>(address.c_str()), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  // Output and error output of the opener are dropped, so its messages cannot break up the code
  // and address shown to the user.
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // pid holds a child only when the spawn returned 0, so the wait depends on that; it also reaps
  // the child. A missing opener is ignored, since the caller has already printed the address.
  if (posix_spawnp(&pid, opener, &quiet, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&quiet);
}

}  // namespace

// Turns each account and role pair into one profile section. A name that is already taken is
// reported and skipped, never overwritten, so repeating the sign-in adds only what is new.
void Login::write_identity_center_profiles(const aws::SsoSignIn& sso, const aws::SharedConfigFiles& files,
                                           const std::vector<aws::SsoAccount>& accounts) const {
  AWSConfig{};  // makes ~/.aws/config when missing
  ConfigManager config(AWSConfig::config_path());
  // The new profiles take the region of the profile used to sign in; without one there, the
  // Identity Center region stands in.
  const std::string region = files.config_value(sso.profile, "region").value_or(sso.sso_region);
  for (const auto& account : accounts) {
    for (const auto& role : account.roles) {
      // <account name>-<role>, in the characters a profile name takes on any shell.
      std::string name = (account.account_name.empty() ? account.account_id : account.account_name) + "-" + role;
      for (char& ch : name) {
        // Account "Data Team" with role "Admin" gives "Data-Team-Admin". The cast matters: isalnum
        // is undefined for the negative values a plain char can hold in non-ASCII names.
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_' && ch != '.') ch = '-';
      }
      const std::string section = "profile " + name;
      // files was loaded before the sign-in began and cannot show sections added by this loop, so
      // config is asked as well. It also takes the full section title, whereas has_profile takes
      // the bare name.
      if (files.has_profile(name) || config.has_section(section)) {
        std::cout << "Kept the existing profile " << name << "." << std::endl;
        continue;
      }
      // A sign-in that belongs to a named sso-session is referred to by that name, and the start
      // address and region stay in the shared section. Without a name, each profile has to carry
      // both itself.
      if (sso.session_name.empty()) {
        config.set_config(section, "sso_start_url", sso.start_url);
        config.set_config(section, "sso_region", sso.sso_region);
      } else {
        config.set_config(section, "sso_session", sso.session_name);
      }
      config.set_config(section, "sso_account_id", account.account_id);
      config.set_config(section, "sso_role_name", role);
      config.set_config(section, "region", region);
      std::cout << "Added the profile " << c_.fg_bl << name << c_.rs << " (zelko --profile " << name << ")."
                << std::endl;
    }
  }
}

// Returns false before printing anything or making a sign-in call when no profile is given, its
// name is empty or it has no Identity Center settings; login() then carries on with the configured
// provider. True means the whole login is done.
bool Login::login_identity_center() {
  const auto profile = zelko_context_->args.text(vocab::PROFILE.standardized_name());
  if (!profile || profile->empty()) return false;
  const aws::EnvLookup env = aws::process_environment();
  const auto files = aws::SharedConfigFiles::load(env);
  const auto sso = aws::read_sso_sign_in(files, *profile);
  if (!sso) return false;

  // The OIDC and portal calls are unsigned; the session only supplies endpoints, transport
  // and retries as configured for the profile.
  aws::SessionOptions options;
  options.profile = *profile;
  options.credentials = aws::Credentials{};
  options.credentials->access_key_id = "unsigned";
  options.credentials->secret_access_key = "unsigned";
  const aws::Session session(options);
  // Makes a client configuration per service and region, because the sign-in region can differ
  // from the profile's own. It refers to the local session, so it must not be kept beyond this
  // method.
  const aws::ClientConfigMaker clients = [&session](aws::Service service, const std::string& region) {
    return session.with_region(region).client_config(service);
  };

  std::cout << c_.fg_bl << "Signing in to IAM Identity Center at " << sso->start_url << " for profile " << *profile
            << "." << c_.rs << std::endl;
  aws::DeviceSignInHooks hooks;
  hooks.on_pending = [this](const aws::DeviceAuthorization& auth) {
    // The complete address already carries the code but is optional in the device flow; when it is
    // empty, the user opens the plain page and types the code shown below.
    const std::string& page = auth.verification_uri_complete.empty() ? auth.verification_uri
                                                                      : auth.verification_uri_complete;
    std::cout << "\nApprove the sign-in in your browser. If it does not open, visit:\n\n    " << page
              << "\n\nand check that it shows the code:\n\n    " << c_.fg_yl << auth.user_code << c_.rs
              << "\n\nWaiting for the approval..." << std::endl;
    open_address(page);
  };
  // Declared outside the try block because the account listing and the closing message need it.
  // Only sign-in errors are turned into a plain message here; any other exception passes on to the
  // caller.
  aws::SsoToken token;
  try {
    token = aws::sso_device_sign_in(*sso, env, clients, hooks);
  } catch (const aws::SsoSignInError& e) {
    utils_.error_exit(e.what());
  }
  std::cout << c_.fg_gr << "Signed in. The sign-in is saved where the AWS CLI keeps it: " << token.file.string()
            << c_.rs << std::endl;

  const auto accounts = aws::sso_accounts_and_roles(token.access_token, sso->sso_region, clients);
  // Totals the roles over all accounts: two accounts with three roles and one role report "4 roles
  // in 2 accounts".
  std::size_t roles = 0;
  for (const auto& a : accounts) roles += a.roles.size();
  std::cout << "\nFound " << roles << " roles in " << accounts.size() << " accounts you may take:" << std::endl;
  for (const auto& a : accounts) {
    std::cout << "  " << a.account_id << (a.account_name.empty() ? "" : " (" + a.account_name + ")") << ": ";
    for (std::size_t i = 0; i < a.roles.size(); ++i) std::cout << (i ? ", " : "") << a.roles[i];
    std::cout << std::endl;
  }
  // The tests run left to right, so the question comes only when there is a role to add and
  // standard input is a terminal. A scripted run is not held up by it and writes no profiles. The
  // default answer is no.
  if (!accounts.empty() && roles > 0 && ::isatty(STDIN_FILENO) == 1 &&
      Input::y_n_input("\nAdd an AWS CLI profile for each of these roles to ~/.aws/config? (y/N): ", false)) {
    write_identity_center_profiles(*sso, files, accounts);
  }
  std::cout << c_.fg_gr << "Login successful. Profiles of this sign-in work in zelko and the AWS CLI until "
            << aws::format_iso8601(std::chrono::time_point_cast<std::chrono::seconds>(token.expires_at)) << "."
            << c_.rs << std::endl;
  return true;
}

// Identity Center goes first because it needs no configured provider. Everything after it depends
// on the defaults record that setup saved.
void Login::login() {
  if (login_identity_center()) return;
  const auto names = ProviderInfo::names();
  // A record whose provider is not among the known names cannot be handed to the factory, so the
  // run ends here.
  if (std::find(names.begin(), names.end(), ProviderInfo::name(defaults_.provider)) == names.end()) {
    utils_.error_exit("You cannot login until you've configured Zelko. Please run `zelko` --configure");
  }
  // For this run only; the setting of the same name keeps it for every run.
  if (zelko_context_->args.flag(vocab::BROWSER_OPT.standardized_name())) defaults_.extras[BROWSER_SIGN_IN_KEY] = true;
  // Built after the browser option has been put into defaults_, so that the provider is made with
  // that choice.
  SessionProviderFactory factory(defaults_, sign_in_from(zelko_context_->command));
  const auto provider = factory.instance();
  const auto roles = provider->get_assumable_roles();
  std::cout << c_.fg_bl << "Found " << roles.size() << " possible logins. Logging in..." << c_.rs << std::endl;
  // One after the other, so that MFA questions come one at a time. Success is reported once
  // the session is in hand: a failure ends the run with the provider's message.
  for (const auto& role : roles) {
    provider->get_session_and_role(role, false);
    std::cout << "Login successful for " << role.role_name() << " in environment: " << role.run_env.env
              << std::endl;
  }
  std::cout << c_.fg_gr << "Login successful. All sessions are cached." << c_.rs << std::endl;
}

// Asks with a menu when --role is absent or empty. A given role must match a list entry exactly,
// so "Dev" is refused where "dev" is accepted; the check comes before any request is sent.
Role Login::sandbox_role() const {
  const auto given = zelko_context_->args.text(vocab::ROLE.standardized_name());
  if (!given || given->empty()) {
    return Role(Input::select("\n\nPlease select a role to impersonate: ", SANDBOX_ROLES()));
  }
  const auto& roles = SANDBOX_ROLES();
  if (std::find(roles.begin(), roles.end(), *given) == roles.end()) {
    utils_
        .error_exit("Provided role: >>>`" + *given + "`<<< is not a valid sandbox role. Please choose from " +
                    render_list(roles));
  }
  return Role(*given);
}

SandboxLoginResponse Login::fetch_sandbox_credentials(const std::string& role, const std::string& user) const {
  const std::string base = sandbox_base_url();
  const auto url = sandbox_credentials_url(base, role, user);
  // Dereferencing url further down relies on error_exit not returning.
  if (!url) utils_.error_exit("The Zelko sandbox address " + base + " is not an http(s) address.");
  aws::HttpRequest request;
  request.method = "GET";
  request.url = *url;
  aws::HttpOptions options;
  options.ca_bundle = aws::ca_bundle_from_environment();
  const aws::HttpResponse response = aws::CurlTransport::shared(options)->send(request);
  // Any status but 200 ends the run, even another 2xx, so parse() is handed only the body of a 200
  // answer.
  if (response.status != 200) {
    utils_
        .error_exit(std::string("Unable to get temporary credentials from the Zelko sandbox. If this problem persists "
                                "please notify us on our GITHUB: ") +
                    ZELKO_GITHUB);
  }
  return SandboxLoginResponse::parse(response.body);
}

// The order matters: clear the old state, ask the user, fetch and store the keys, save the record,
// then run the setup steps.
void Login::login_sandbox() {
  // Checks against the record read at construction and comes before the wipes, so nothing has been
  // cleared yet if it ends the run.
  EnvironmentValidator(defaults_).validate_environment_variables();
  // Sessions, defaults and cached configuration of the previous setup must not mix with the
  // sandbox's.
  Utils::wipe_vaults();
  Utils::wipe_defaults();
  Utils::wipe_config_cache();

  std::cout << c_.fg_bl << "Logging you into the Zelko Sandbox environment." << c_.rs << std::endl;
  const std::string user = Input::input("Please input a user name: ", std::nullopt, std::nullopt, false, 2);
  const bool colours_chosen = Input::select_enable_colors();
  // The rest of the run prints in the choice just made, as the sandbox's record will.
  choose_colour_output(colours_chosen);
  const Role role = sandbox_role();

  const SandboxLoginResponse credentials = fetch_sandbox_credentials(role.role, user);
  // The keys must be in the sandbox profile before configure_roles() below, whose provider works
  // from that profile.
  AWSConfig(colors_for())
      .write_credentials(credentials.AWS_ACCESS_KEY_ID, credentials.AWS_SECRET_ACCESS_KEY,
                         credentials.AWS_SESSION_TOKEN, SANDBOX_REGION, SANDBOX_PROFILE);

  CLIDefaults defaults = CLIDefaults::sandbox(user, role);
  defaults.colors_enabled = colours_chosen;
  // The first of two saves: if a setup step below fails, the sandbox record is already stored. The
  // save after those steps adds what they filled in.
  ZelkoSetup::save_defaults(defaults);
  // Adds the section too, should an older settings file lack it.
  ConfigManager::zelko().set_config(Config::Section::Bastion::NAME, Config::Section::Bastion::PROFILE.key,
                                    std::string(SANDBOX_PROFILE));

  // The role and the environment are known: setup asks neither. The provider sees temporary
  // credentials in the profile and offers the chosen role in every sandbox environment.
  setup_.configure_extras(defaults);
  setup_.configure_roles(defaults, RunEnv("dev", std::string(ZELKO_SANDBOX_DEV_ACCOUNT_ID)), role);
  setup_.configure_zelko_defaults(defaults);
  ZelkoSetup::save_defaults(defaults);

  Output(colors_for()).success("\nLogin successful. Your sandbox session will last for [[1 hour]].");
  std::cout << "\nIf your session expires, you may rerun `zelko login sandbox` to get another sandbox session. \n"
               "All previous zelko sessions have been disabled, you'll need to run zelko --configure to leave the "
               "sandbox."
            << std::endl;
}

std::unique_ptr<Command> build_login_login(CommandEnv& env) { return std::make_unique<Login>(env); }

// Builds the same class as the plain login; the constructor's command word decides which route
// execute() takes.
std::unique_ptr<Command> build_login_sandbox(CommandEnv& env) { return std::make_unique<Login>(env); }

}  // namespace zelko
