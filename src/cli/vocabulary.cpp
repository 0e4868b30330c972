/*
 * Defines the words of the command line and the tables that say how they fit together: which
 * commands a resource has, which options a command takes, what kind each option is and what help
 * it shows. Callers pass plain names and get back references to tables built on first use, or an
 * empty result for a name that is not there. The parser walks from resources to commands to
 * options through these functions, so a new command needs an entry in its group and in the option
 * table. The lookups at the end turn a typed name back into its entry.
 */
#include "cli/vocabulary.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace zelko {

// Dashes become underscores, so skip-upgrade is stored and looked up as skip_upgrade. The parser
// writes its values under this form and the readers of ParsedArgs ask with it.
std::string CliCommand::standardized_name() const {
  std::string out = command_;
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// Compares by name from front to back and stops at the first match. An empty group gives false.
bool in_group(const CommandList& group, std::string_view name) {
  return std::any_of(group.begin(), group.end(), [&](const CliCommand& c) { return c == name; });
}

namespace vocab {

// These entries are copied into the lists below. The lists are function-local statics, built on
// the first call, so the copies are not taken while this file's own constants are still being set
// up. A static initialiser in another file has no such guarantee and should not call them.
const CliCommand CONFIG{"config"}, IAM{"iam"}, LOGIN{"login"}, UI{"ui"}, OTS{"ots"};
const CliCommand SYNC{"sync"}, PUT{"put"}, EDIT{"edit"}, DELETE{"delete"}, PRUNE{"prune"}, GET{"get"},
    SHARE{"share"}, GENERATE{"generate"}, LIST{"list"}, BROWSE{"browse"}, AUDIT{"audit"}, DUMP{"dump"},
    RESTORE{"restore"}, PROMOTE{"promote"}, VALIDATE{"validate"}, BUILD_CACHE{"build-cache"};
// Several names are typed alike under different resources: `restore` and `export` exist for both
// config and iam, `get` and `put` for both config and ots. A name therefore identifies a command
// only together with its resource, which is why the tables below are keyed by both.
const CliCommand EXPORT{"export"}, IAM_RESTORE{"restore", "iam_restore"}, SANDBOX{"sandbox"}, RUN{"run"},
    OTS_GET{"get"}, OTS_PUT{"put"};
// Option names carry no leading dashes; the parser adds them. CONFIG_OPT has the same text as the
// CONFIG resource, and the two are told apart only by where they are used.
const CliCommand INFO{"info"}, PROMPT{"prompt"}, ENV{"env"}, ROLE{"role"}, SKIP_UPGRADE{"skip-upgrade"},
    DEBUG{"debug"}, PROFILE{"profile"}, CONFIG_OPT{"config"}, REPLICATION_ONLY{"replication-only"},
    COPY_FROM{"copy-from"}, POINT_IN_TIME{"point-in-time"}, PREFIX{"prefix"}, OUT{"out"}, FROM{"from"},
    ALL_PROFILES{"all-profiles"}, CONFIGURE{"configure"}, VERSION_FLAG{"version"}, UPGRADE{"upgrade"};
const CliCommand COMPLETION{"completion"};
const CliCommand EXEC{"exec"}, CONFIG_EXPORT{"export", "config_export"};
const CliCommand CREDENTIAL_PROCESS{"credential-process"};
const CliCommand BASH{"bash"}, ZSH{"zsh"}, FISH{"fish"}, NAMES{"names"};
// CREDENTIAL_PROCESS_OPT is the flag of `iam export`, while CREDENTIAL_PROCESS with the same text
// is a command of iam.
const CliCommand STRICT{"strict"}, FORMAT{"format"}, CREDENTIAL_PROCESS_OPT{"credential-process"};

// Leaves out completion, which parser_resources() adds. Code that must accept every resource the
// parser knows should use that list instead.
const CommandList& resources() {
  static const CommandList v{CONFIG, IAM, LOGIN, UI, OTS};
  return v;
}
const CommandList& config_commands() {
  static const CommandList v{SYNC,  PUT,   EDIT, DELETE,  PRUNE,   GET,     SHARE,    GENERATE,
                             LIST,  BROWSE, AUDIT, DUMP,  RESTORE, PROMOTE, VALIDATE, BUILD_CACHE};
  return v;
}
const CommandList& iam_commands() {
  static const CommandList v{EXPORT, IAM_RESTORE};
  return v;
}
// A mixed group: CONFIGURE is a top-level flag, ROLE is an option, and LOGIN and SANDBOX are
// commands. It feeds all_commands(), so find_command() resolves these names as well.
const CommandList& help_commands() {
  static const CommandList v{CONFIGURE, LOGIN, SANDBOX, ROLE};
  return v;
}
const CommandList& maintenance_commands() {
  static const CommandList v{VERSION_FLAG, UPGRADE};
  return v;
}
const CommandList& login_commands() {
  static const CommandList v{LOGIN, SANDBOX};
  return v;
}
// Holds the resource's own name, while commands_of() offers `run` for it. As a result
// find_command() knows `ui` but not `run`.
const CommandList& ui_commands() {
  static const CommandList v{UI};
  return v;
}
const CommandList& ots_commands() {
  static const CommandList v{OTS_GET, OTS_PUT};
  return v;
}
const CommandList& all_commands() {
  static const CommandList v = [] {
    CommandList out;
    // The order of the groups decides how shared names resolve, because find_command() searches
    // from the end. iam stands before config, so `restore` finds the config entry. LOGIN and
    // SANDBOX occur twice, through the help and the login group, which makes 25 entries in all; do
    // not treat the list as free of duplicates.
    for (const auto* g : {&iam_commands(), &help_commands(), &config_commands(), &login_commands(), &ui_commands()})
      out.insert(out.end(), g->begin(), g->end());
    return out;
  }();
  return v;
}

const CommandList& scripting_resources() {
  static const CommandList v{COMPLETION};
  return v;
}
// Membership here has effects beyond listing: it makes --prefix repeatable and marks the command's
// standard output as data. A command added to this group takes on both.
const CommandList& config_scripting_commands() {
  static const CommandList v{EXEC, CONFIG_EXPORT};
  return v;
}
const CommandList& iam_scripting_commands() {
  static const CommandList v{CREDENTIAL_PROCESS};
  return v;
}
const CommandList& completion_commands() {
  static const CommandList v{BASH, ZSH, FISH, NAMES};
  return v;
}
// The five main resources followed by completion. The parser adds its subcommands in this order,
// so it is also their order in help.
const CommandList& parser_resources() {
  static const CommandList v = [] {
    CommandList out = resources();
    out.insert(out.end(), scripting_resources().begin(), scripting_resources().end());
    return out;
  }();
  return v;
}

// True only for --prefix of `config exec` and `config export`. Other commands with a --prefix,
// such as `config dump`, accept it once. The parser asks both when it registers an option and when
// it reads the result, and the answers must agree for the value to be read in the right form.
bool option_repeats(std::string_view resource, std::string_view command, std::string_view option) {
  return resource == CONFIG.name() && in_group(config_scripting_commands(), command) && option == PREFIX.name();
}

// The parser asks this twice, once to register the positional and once to copy the collected words
// into the result. Only `config exec` qualifies; extra words after another command have no
// positional to go to.
bool takes_trailing_args(std::string_view resource, std::string_view command) {
  return resource == CONFIG.name() && command == EXEC.name();
}

// Names the commands whose standard output is meant to be consumed by another program. For
// completion the resource alone decides, so the command may be anything. `iam export` and `config
// dump` give false although they also deal in credentials or values.
bool writes_data_to_stdout(std::string_view resource, std::string_view command) {
  return (resource == CONFIG.name() && in_group(config_scripting_commands(), command)) ||
         (resource == IAM.name() && command == CREDENTIAL_PROCESS.name()) ||
         (resource == COMPLETION.name());
}

// `completion names` still parses and has help text of its own; the parser merely gives it an
// empty group.
bool hidden_command(std::string_view resource, std::string_view command) {
  return resource == COMPLETION.name() && command == NAMES.name();
}

// Joins the ordinary and the scripting commands, which makes 18 for config and 3 for iam. An
// unknown resource gives an empty list, so callers can loop over the result without a check. The
// references point to static lists and stay valid while the program runs.
const CommandList& commands_of(std::string_view resource) {
  static const CommandList login{LOGIN, SANDBOX}, ui{RUN}, none;
  static const CommandList config = [] {
    CommandList out = config_commands();
    out.insert(out.end(), config_scripting_commands().begin(), config_scripting_commands().end());
    return out;
  }();
  static const CommandList iam = [] {
    CommandList out = iam_commands();
    out.insert(out.end(), iam_scripting_commands().begin(), iam_scripting_commands().end());
    return out;
  }();
  if (resource == CONFIG.name()) return config;
  if (resource == IAM.name()) return iam;
  if (resource == LOGIN.name()) return login;
  if (resource == UI.name()) return ui;
  if (resource == OTS.name()) return ots_commands();
  if (resource == COMPLETION.name()) return completion_commands();
  return none;
}

// Each of these must stay a flag without a value. The parser reads them by count alone, and its
// `ui` shorthand takes the first word without a dash as the resource, which a flag's value would
// upset.
const CommandList& top_level_flags() {
  static const CommandList v{CONFIGURE, PROMPT, VERSION_FLAG, SKIP_UPGRADE, UPGRADE};
  return v;
}

// The kind depends on the option's name alone, so one name cannot be a flag for one command and
// take a value for another. Names not listed count as flags: point-in-time is one, and a new value
// option left out here would be registered without its value.
OptionKind option_kind(std::string_view option) {
  static const CommandList values{ENV, ROLE, PROFILE, CONFIG_OPT, COPY_FROM, PREFIX, OUT, FROM, FORMAT};
  return in_group(values, option) ? OptionKind::Value : OptionKind::Flag;
}

namespace {

using Key = std::pair<std::string, std::string>;

// Maps a resource and command to the options that command accepts. The parser registers options in
// the order given here, and reads back exactly the same list after parsing. An option in a list
// also needs its help text in option_help().
const std::map<Key, CommandList>& option_table() {
  static const std::map<Key, CommandList> t = [] {
    // Shared by put, edit, get, share and list under config. A change to it reaches all five.
    const CommandList put{INFO, PROMPT, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE};
    std::map<Key, CommandList> m;
    m[{"config", "sync"}] = {INFO, PROMPT, ENV, ROLE, REPLICATION_ONLY, CONFIG_OPT, SKIP_UPGRADE, DEBUG, COPY_FROM, PROFILE};
    m[{"config", "put"}] = put;
    m[{"config", "edit"}] = put;
    m[{"config", "delete"}] = {INFO, PROMPT, ENV, SKIP_UPGRADE, DEBUG, PROFILE};
    m[{"config", "prune"}] = {CONFIG_OPT, INFO, PROMPT, ENV, SKIP_UPGRADE, DEBUG, PROFILE};
    m[{"config", "get"}] = put;
    m[{"config", "share"}] = put;
    m[{"config", "generate"}] = {INFO, ENV, FROM, ROLE, SKIP_UPGRADE, DEBUG, PROFILE};
    m[{"config", "list"}] = put;
    m[{"config", "browse"}] = {INFO, PROMPT, ENV, ROLE, SKIP_UPGRADE, DEBUG, PREFIX, PROFILE};
    m[{"config", "audit"}] = {INFO, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE};
    m[{"config", "dump"}] = {INFO, PROMPT, ENV, ROLE, PREFIX, OUT, SKIP_UPGRADE, DEBUG, PROFILE};
    m[{"config", "restore"}] = {INFO, PROMPT, ENV, ROLE, POINT_IN_TIME, SKIP_UPGRADE, DEBUG, PROFILE};
    m[{"config", "promote"}] = {INFO, ENV, ROLE, SKIP_UPGRADE, DEBUG};
    m[{"config", "validate"}] = {INFO, PROMPT, ENV, CONFIG_OPT, SKIP_UPGRADE, DEBUG, PROFILE};
    m[{"config", "build-cache"}] = {INFO, SKIP_UPGRADE, DEBUG, PROFILE};
    // The iam commands differ in reach: `export` alone has --all-profiles and
    // --credential-process, and `restore` accepts nothing beyond --info and --debug.
    m[{"iam", "export"}] = {INFO, ENV, SKIP_UPGRADE, ALL_PROFILES, ROLE, DEBUG, PROFILE, CREDENTIAL_PROCESS_OPT};
    m[{"iam", "restore"}] = {INFO, DEBUG};
    m[{"login", "login"}] = {INFO, SKIP_UPGRADE, DEBUG, PROFILE};
    // Unlike `login login`, the sandbox takes --role and has no --profile, so a --profile given
    // here is a usage error.
    m[{"login", "sandbox"}] = {INFO, SKIP_UPGRADE, DEBUG, ROLE};
    m[{"ui", "run"}] = {INFO, ENV, SKIP_UPGRADE, DEBUG, PROFILE};
    m[{"ots", "get"}] = {INFO, SKIP_UPGRADE, DEBUG, PROFILE};
    m[{"ots", "put"}] = {INFO, SKIP_UPGRADE, DEBUG, PROFILE};
    // --prefix may be repeated for this command and the next; option_repeats() decides that, not
    // this table.
    m[{"config", "exec"}] = {INFO, ENV, ROLE, PREFIX, STRICT, SKIP_UPGRADE, DEBUG, PROFILE};
    m[{"config", "export"}] = {INFO, ENV, ROLE, PREFIX, FORMAT, OUT, SKIP_UPGRADE, DEBUG, PROFILE};
    m[{"iam", "credential-process"}] = {INFO, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE};
    m[{"completion", "bash"}] = {INFO, DEBUG};
    m[{"completion", "zsh"}] = {INFO, DEBUG};
    m[{"completion", "fish"}] = {INFO, DEBUG};
    // The only entry without --info, and one of two under which neither --skip-upgrade nor
    // --profile is offered together with any --env: its three options all take values.
    m[{"completion", "names"}] = {ENV, ROLE, PREFIX};
    return m;
  }();
  return t;
}

// The transparent comparator lets a string_view be looked up without building a string. The result
// refers into the map or to the static empty string, so the map passed in must outlive it; the
// callers here pass static maps.
const std::string& lookup(const std::map<std::string, std::string, std::less<>>& m, std::string_view k) {
  static const std::string empty;
  auto it = m.find(k);
  return it == m.end() ? empty : it->second;
}

// Has one text for each of the six resources in parser_resources(). The completion text leaves out
// `names`, in line with hidden_command().
const std::map<std::string, std::string, std::less<>>& resource_texts() {
  static const std::map<std::string, std::string, std::less<>> m{
      {"config",
       "Managed configuration resources. Commands: [sync, put, edit, delete, prune, get, share, generate, list, "
       "browse, audit, dump, restore, promote, validate, build-cache]"},
      {"iam", "Manage your temporary credentials. [export, restore]"},
      {"login",
       "Logs you in to all viable AWS accounts and caches session locally. This will prevent you from having to "
       "input your MFA every time you swap into a new account or role. \n\nAlternate Use:`zelko login sandbox` "
       "will log you into the Zelko sandbox playground for hassle-free experimentation."},
      {"ui", "Loads the Zelko UI in your default browser."},
      {"ots", "Store & retrieve self destructing one-time-secrets."},
      {"completion", "Prints a shell completion script. [bash, zsh, fish]"},
  };
  return m;
}

}  // namespace

// The pair key has no transparent comparison, so both views are copied into strings for the
// lookup. A command without an entry gives an empty list, and the parser then registers no options
// for it.
const CommandList& options_of(std::string_view resource, std::string_view command) {
  static const CommandList none;
  const auto& t = option_table();
  auto it = t.find(Key{std::string(resource), std::string(command)});
  return it == t.end() ? none : it->second;
}

const std::string& resource_help(std::string_view resource) { return lookup(resource_texts(), resource); }

const std::string& command_help(std::string_view resource, std::string_view command) {
  // The text of `login login` is copied from the resource's own text when the map is built, so the
  // two cannot drift apart. The map is static because references into it are returned.
  static const std::map<Key, std::string> m{
      {{"config", "sync"},
       "Synchronizes your defined zelko.json configurations with those in Parameter Store. This ensures the "
       "proper configurations exist in the provided run environment for your application."},
      {{"config", "put"}, "Store (or update) an arbitrary configuration in ParameterStore."},
      {{"config", "edit"}, "Edit the value of an existing parameter store parameter, or create a new one"},
      {{"config", "delete"}, "Manually delete parameters from Parameter Store"},
      {{"config", "prune"},
       "Prune will compare your config desired state as defined in your zelko.json with the current config "
       "state in AWS. You will be prompted on whether or not you wish to delete stray configurations (configs "
       "that exist in AWS but not in your zelko.json file)."},
      {{"config", "get"}, "Retrieve an arbitrary value from ParameterStore by Name."},
      {{"config", "share"},
       "Share a parameter from a source to an arbitrary destination path in Parameter Store via config "
       "replication."},
      {{"config", "generate"},
       "Generate a new zelko.json file from an existing zelko.json file. This is useful when you want to deploy "
       "a single service multiple times under different names with slightly differing configurations."},
      {{"config", "list"}, "List, filter, and lookup parameters."},
      {{"config", "browse"}, "Browse, look up, and delete parameters through a tree structure."},
      {{"config", "audit"}, "Audit parameter store changes to parameters."},
      {{"config", "dump"}, "Dump a series of PS Values by a queried prefix as JSON, or output to a file."},
      {{"config", "restore"}, "Restore a single parameter or all parameters within a time range"},
      {{"config", "promote"},
       "Promote a set of configurations under an arbitrary app namespace to a higher environment."},
      {{"config", "validate"},
       "Validates a `zelko.json` file and ensures all required configurations exist in ParameterStore. Exits "
       "with an error code if any defined configuration is missing."},
      {{"config", "build-cache"},
       "Makes zelko log-in to every account/region and build out a local cache for uber fast zelko usage. The "
       "cache will auto-build on its own with usage."},
      {{"iam", "export"},
       "Writes temporary STS AWS credentials to your ~/.aws/credentials file under the [default] profile."},
      {{"iam", "restore"},
       "Restores any credentials in ~/.aws/credentials that were automatically backed up by zelko."},
      {{"login", "login"}, lookup(resource_texts(), "login")},
      {{"login", "sandbox"},
       "Get a temporary session from the free zelko sandbox and have fun, experiment, do whatever you want!"},
      {{"ui", "run"},
       "Runs the Zelko UI -- this command is optional and can be run by default with `zelko ui`. "},
      {{"ots", "get"}, "Read a previously stored one-time-secret."},
      {{"ots", "put"}, "Store a one-time-secret that self destructs on read or after a time interval."},
      {{"config", "exec"},
       "Runs a program with every parameter under the given prefixes as an environment variable: "
       "zelko config exec --prefix /app/demo/ -- program [args...]"},
      {{"config", "export"},
       "Writes every parameter under the given prefixes in a standard format (dotenv, json, yaml, tfvars, csv, "
       "tsv) to standard output or to a file."},
      {{"iam", "credential-process"},
       "Prints the selected role's temporary credentials for the AWS CLI's credential_process setting."},
      {{"completion", "bash"}, "Prints the completion script for bash: source <(zelko completion bash)"},
      {{"completion", "zsh"}, "Prints the completion script for zsh: source <(zelko completion zsh)"},
      {{"completion", "fish"}, "Prints the completion script for fish: zelko completion fish | source"},
      {{"completion", "names"}, "Parameter names from the local cache that start with --prefix."},
  };
  static const std::string empty;
  auto it = m.find(Key{std::string(resource), std::string(command)});
  return it == m.end() ? empty : it->second;
}

// Answers nullopt for a command without an example, such as `config get`, where the help functions
// answer with an empty text. The caller gets a copy, not a reference.
std::optional<std::string> command_example(std::string_view resource, std::string_view command) {
  static const std::map<Key, std::string> m{
      {{"config", "sync"}, "zelko config sync --env dev --config /path/to/config"},
      {{"config", "prune"}, "zelko config prune --env dev --config /path/to/zelko.json"},
      {{"config", "validate"}, "zelko config validate --env dev --config /path/to/config"},
      {{"config", "dump"}, "zelko config dump --env dev --prefix /app/demo-time --out /tmp/out_file.json"},
      {{"config", "exec"}, "zelko config exec --env dev --prefix /app/demo-time/ -- ./server --port 8080"},
      {{"config", "export"}, "zelko config export --env dev --prefix /app/demo-time/ --format dotenv --out .env"},
      {{"iam", "credential-process"}, "zelko iam credential-process --env dev --role devops"},
      {{"completion", "bash"}, "source <(zelko completion bash)"},
      {{"completion", "zsh"}, "source <(zelko completion zsh)"},
      {{"completion", "fish"}, "zelko completion fish | source"},
  };
  auto it = m.find(Key{std::string(resource), std::string(command)});
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// Texts are keyed by option name alone, so an option reads the same under every command that
// offers it. `config` here means the --config option, not the resource. The version text takes in
// VERSION when the map is first built.
const std::string& option_help(std::string_view option) {
  static const std::map<std::string, std::string, std::less<>> m{
      {"info", "Prints out more detailed information about the selected subcommand."},
      {"prompt", "With --prompt set you will always be prompted for your AWS CLI Profile name and user type."},
      {"env", "Valid values are:"},
      {"role", "Specify role to run command with"},
      {"skip-upgrade", "Prevents the zelko for checking for a new version. Useful when running E2E tests locally."},
      {"debug", "Turn on debug mode for enhanced logging."},
      {"profile",
       "Overrides all other zelko configurations and instead pulls ALL credentials from your local "
       "~/.aws/credentials file and uses that for all types of authorization. Ideal for CICD pipelines."},
      {"config", "Path to your project's zelko.json file."},
      {"replication-only",
       "Sync a declarative replication-config json file that _only_ contains the replicate_zels block."},
      {"copy-from", "Copy values from another Parameter Store namespace."},
      {"point-in-time", "Restore all parameters to a point in time."},
      {"prefix", "The prefix (e.g. /app/demo-time) to limit results to."},
      {"out", "File to write the outputted data to. e.g.: --out /tmp/some-file.json"},
      {"from",
       "/path/to/zelko.json file to use as the source template file to generate from. Your generated file will "
       "automatically have all of the configurations from the source-file configured to replicate to it."},
      {"all-profiles", "Export all available AWS profiles to ~/.aws/credentials"},
      {"configure", "Configure your local ZelkoCLI with your remote ZelkoCloud installation."},
      {"version", "Prints current version, which is, in this case: " + std::string(VERSION)},
      {"upgrade", "If available for your operating system, walks the user through an automatic upgrade process."},
      {"strict", "Refuse to override a variable that is already set in the environment."},
      {"format", "Output format: dotenv, json, yaml, tfvars, csv or tsv."},
      {"credential-process",
       "Write AWS CLI profiles that call `zelko iam credential-process` instead of writing keys."},
  };
  return lookup(m, option);
}

// The adjacent literals join at compile time, but adding CLI_NAME between literals needs a
// std::string operand, hence the conversion.
const std::string& program_description() {
  static const std::string d =
      "Provides utilities to help manage application configs and secrets across all environments.  For more "
      "details run `" + std::string(CLI_NAME) + " [resource] --help";
  return d;
}

// Descriptive text only; nothing here reads a variable. Some entries name several variables in one
// comma-separated string, so the name field suits display and not a lookup. Defaults quoted in the
// texts, such as port 5111, are plain words and must be updated by hand when the setting changes.
const std::vector<Documented>& environment_variables() {
  static const std::vector<Documented> v{
      {"ZELKO_DISABLE_VERSION_CHECK",
       "When \"true\", no command looks for a new version before it runs, so the occasional new-version notice "
       "never shows."},
      {"ZELKO_DISABLE_METRICS", "When \"true\", command runs are neither counted nor sent."},
      {"ZELKO_OBS_API_BASE_URL", "Replaces the address of the observability service that error reports, usage "
                                 "counts and the recommended version come from."},
      {"ZELKO_RELEASES_BASE_URL",
       "Replaces the address of the release host that --upgrade downloads from. A release from any host is "
       "installed only when it is signed with the release key built into zelko."},
      {"ZELKO_GOOGLE_BASE_URL", "Replaces the address of the Google sign-in service (https only)."},
      {"ZELKO_GOOGLE_PROMPT_BASE_URL",
       "Replaces the address Google's phone-prompt answers are polled from (https only)."},
      {"ZELKO_U2F_DEVICE_SOCKET",
       "A Unix socket offered as one more U2F security key beside the USB ones (a software key, for tests)."},
      {"ZELKO_SANDBOX_URL", "Replaces the address of the public sandbox that `zelko login sandbox` uses."},
      {"ZELKO_APP_TREE_OVERRIDE", "Replaces the parameter namespace (/app) of a freshly made configuration."},
      {"ZELKO_ROLE_PREFIX_OVERRIDE",
       "Replaces the prefix (\"zelko-\") of the IAM role names, for organisations that renamed the roles."},
      {"ZELKO_PASSWORD_OVERRIDE", "Used as the sign-in password instead of the stored one."},
      {"ZELKO_MFA_SECRET_OVERRIDE", "Used as the MFA secret instead of the stored one."},
      {"ZELKO_DISABLE_KEYRING",
       "When \"true\" during --configure, the system credential store is not used; the session caches are then "
       "encrypted with ZELKO_VAULT_KEY or ~/.zelko/lockbox/vault.key."},
      {"OVERRIDE_KEYRING", "When \"true\", zelko's own encrypted credential file is used instead of the system's "
                           "credential store."},
      {"ZELKO_KEYRING_PASSWORD", "The password of zelko's own credential file; asked for when unset."},
      {"ZELKO_VAULT_KEY", "The key of the session caches when the credential store is disabled."},
      {"ZELKO_TESTS_ENABLED",
       "When set, the bastion sign-in no longer refuses to run while AWS credential variables are set."},
      {"ZELKO_AWS_CONNECT_TIMEOUT", "Seconds an AWS request may take to connect (default 5)."},
      {"ZELKO_AWS_READ_TIMEOUT", "Seconds an AWS request may wait for its answer (default 20)."},
      {"ZELKO_AWS_CALL_TIMEOUT", "Seconds an AWS call may take with all its retries."},
      {"ZELKO_UI_PORT", "The port `zelko ui` serves on (default 5111)."},
      {"ZELKO_UI_NO_BROWSER", "When \"true\", `zelko ui` prints its address without opening a browser."},
      {"AWS_ENDPOINT_URL", "Sends every AWS request to this address instead (a local emulator, for instance)."},
      {"AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_PROFILE, AWS_DEFAULT_REGION",
       "The bastion sign-in refuses to run while any of these is set."},
      {"HTTPS_PROXY, AWS_CA_BUNDLE, CURL_CA_BUNDLE, SSL_CERT_FILE",
       "A proxy for HTTPS requests, and the CA bundle to trust (the first one set)."},
      {"NO_COLOR", "When set and not empty, output carries no colour codes."},
      {"TERM_PROGRAM, COLORTERM", "Whether the terminal shows 24-bit colour."},
  };
  return v;
}

// Descriptive text as well: no path is expanded, opened or created here. `~` and `<version>` are
// placeholders for the reader, and one entry may cover two files.
const std::vector<Documented>& local_files() {
  static const std::vector<Documented> v{
      {"~/.zelko/cache/other/defaults.json", "The user's configuration, written by --configure."},
      {"~/.zelko/cache/", "Local caches of parameter names, values and settings, for fast lookups."},
      {"~/.zelko/lockbox/", "Encrypted session caches, the key file of the session caches and zelko's own "
                            "credential file."},
      {"~/.zelko/errors/", "Logs of unexpected errors, readable by the user alone."},
      {"~/.zelko/ui/", "The private page that opens `zelko ui` in the browser."},
      {"~/.zelko/installations/<version>/",
       "Releases installed by --upgrade; the program's path becomes a link to the newest, and the previous "
       "program is kept beside it as <path>.OLD."},
      {"~/.zelko/zelko.zip", "The release archive --upgrade downloaded last."},
      {"~/.aws/credentials, ~/.aws/config",
       "Written by `zelko iam export`, which moves long-lived keys aside once; `zelko iam restore` puts them "
       "back."},
      {"zelko.json", "An application's declared parameters, read by the config commands' --config."},
  };
  return v;
}

}  // namespace vocab

std::optional<CliCommand> find_command(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  // A name shared by two resources resolves to the later entry ("restore" -> config restore).
  const auto& all = vocab::all_commands();
  // Searching backwards makes the last entry win. For `restore` the config group is met before the
  // iam group. `export` matches the iam entry here, so the config one in the scripting groups is
  // never reached by name alone.
  const auto it = std::find_if(all.rbegin(), all.rend(), [&](const CliCommand& c) { return c == *name; });
  if (it != all.rend()) return *it;
  // The scripting commands live in groups of their own; entries compare by name.
  for (const auto* group : {&vocab::config_scripting_commands(), &vocab::iam_scripting_commands(),
                            &vocab::completion_commands()}) {
    // Reached only by names that all_commands() does not hold, such as `exec`,
    // `credential-process` or `bash`. The result is a copy of the entry.
    const auto found = std::find_if(group->begin(), group->end(), [&](const CliCommand& c) { return c == *name; });
    if (found != group->end()) return *found;
  }
  return std::nullopt;
}

// Searches the parser's full list, so `completion` is found too. The six names differ, so the
// direction of the search makes no difference here, unlike in find_command(). No name and an
// unknown name both give nullopt.
std::optional<CliCommand> find_resource(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const auto& all = vocab::parser_resources();
  const auto it = std::find_if(all.begin(), all.end(), [&](const CliCommand& c) { return c == *name; });
  if (it == all.end()) return std::nullopt;
  return *it;
}

}  // namespace zelko
