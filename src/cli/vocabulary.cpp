/*
 * Defines the command line's words as shared constants and answers questions about them: whether a
 * group holds a name, what help an option has, and which entry a typed word means. The parser
 * takes an option's flag, help and value key from these entries, and ZelkoCLI later reads the
 * parsed values back through the same constants, so changing a word here changes both ends
 * together. Groups, help texts and manual entries sit in function-local statics, built on the
 * first call and handed out by reference for the rest of the run. Lookups match the exact name,
 * case included, and report a miss with false, an empty text or nullopt instead of throwing.
 */
#include "cli/vocabulary.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace zelko {

// Works on a copy, because command_ must keep its dashes: the parser builds the flag as "--" +
// name(). For "dry-run" the flag is --dry-run and this gives "dry_run". parse_args stores values
// under this form and readers such as ZelkoCLI ask for them with it, so a key spelled with a dash
// would find nothing. The parser also upper-cases it for the placeholder in help, as in
// VALUE_FILE.
std::string CliCommand::standardized_name() const {
  std::string out = command_;
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// A linear scan that gives false for an empty group. Only names count, so a group holding RESTORE
// also answers true for IAM_RESTORE. parse_args depends on this to add an option shared by two
// forms of a command just once, since CLI11 throws when the same option is added twice.
bool in_group(const CommandList& group, std::string_view name) {
  return std::any_of(group.begin(), group.end(), [&](const CliCommand& c) { return c == name; });
}

namespace vocab {

// These objects hold strings, so they are constructed at start-up, and C++ fixes no order for that
// between source files. An initialiser of a global in another file must therefore not read them,
// nor call the functions below that copy them into their lists.
const CliCommand CONFIG{"config"}, IAM{"iam"}, LOGIN{"login"}, UI{"ui"}, OTS{"ots"};
// A const at namespace scope is private to its file unless it was first declared extern. The
// extern lines in the header are what let other files link to these, so a new entry needs a line
// in both places.
const CliCommand SYNC{"sync"}, PUT{"put"}, EDIT{"edit"}, DELETE{"delete"}, PRUNE{"prune"}, GET{"get"},
    SHARE{"share"}, GENERATE{"generate"}, LIST{"list"}, BROWSE{"browse"}, AUDIT{"audit"}, DUMP{"dump"},
    RESTORE{"restore"}, PROMOTE{"promote"}, VALIDATE{"validate"}, BUILD_CACHE{"build-cache"};
// The second argument gives IAM_RESTORE a hash key of its own, the one thing that tells it from
// RESTORE, as == sees two equal names. OTS_GET and OTS_PUT have no such argument, so they match
// GET and PUT in both name and hash key; telling those apart takes the resource as well.
const CliCommand EXPORT{"export"}, IAM_RESTORE{"restore", "iam_restore"}, SANDBOX{"sandbox"}, RUN{"run"},
    OTS_GET{"get"}, OTS_PUT{"put"};
// Option names are written without the leading dashes, which the parser adds. CONFIG_OPT equals
// the resource CONFIG in name and hash key, so only the place where it is used says which of the
// two is meant.
const CliCommand INFO{"info"}, PROMPT{"prompt"}, ENV{"env"}, ROLE{"role"}, SKIP_UPGRADE{"skip-upgrade"},
    DEBUG{"debug"}, PROFILE{"profile"}, CONFIG_OPT{"config"}, REPLICATION_ONLY{"replication-only"},
    COPY_FROM{"copy-from"}, POINT_IN_TIME{"point-in-time"}, PREFIX{"prefix"}, OUT{"out"}, FROM{"from"},
    ALL_PROFILES{"all-profiles"}, CONFIGURE{"configure"}, VERSION_FLAG{"version"}, UPGRADE{"upgrade"};
// ZelkoCLI compares the typed resource with this name to treat completion as a set-up command and
// to leave out the environment check.
const CliCommand COMPLETION{"completion"};
// CONFIG_EXPORT has the same name as EXPORT and differs from it by hash key alone.
const CliCommand EXEC{"exec"}, CONFIG_EXPORT{"export", "config_export"};
// run_main recognises the credential process by this name, together with the iam resource, before
// it clears the AWS profile variables and reserves standard output for data.
const CliCommand CREDENTIAL_PROCESS{"credential-process"};
const CliCommand BASH{"bash"}, ZSH{"zsh"}, FISH{"fish"}, NAMES{"names"};
// CREDENTIAL_PROCESS_OPT and the command CREDENTIAL_PROCESS are equal in every field. The separate
// constant only shows the reader whether the option or the command is meant.
const CliCommand STRICT{"strict"}, FORMAT{"format"}, CREDENTIAL_PROCESS_OPT{"credential-process"};
// An entry does not record whether its option may be repeated. The parser takes that from the
// repeated list of the command's row, so wording in the help does not make an option repeatable.
const CliCommand RAW_CELLS{"raw-cells"}, ALLOW_ENV{"allow-env"};
const CliCommand BROWSER_OPT{"browser"};
const CliCommand HISTORY{"history"};
// loggable_command_line builds the flag it masks from VALUE.name(): `--value abc` is logged as
// `--value ****` and `--value=abc` as `--value=****`. The match is on the whole flag, so the path
// after --value-file stays readable. Another option that carries a secret is not masked just by
// being added here.
const CliCommand NAME_OPT{"name"}, OUTPUT{"output"}, NO_NEWLINE{"no-newline"}, VALUE{"value"},
    VALUE_FILE{"value-file"}, TYPE{"type"}, KEY{"key"}, DESCRIPTION{"description"}, OVERWRITE{"overwrite"},
    YES{"yes"}, WITH_MAPPING{"with-mapping"}, SHOW_VALUES{"show-values"}, EXPIRES{"expires"};
const CliCommand PORT{"port"};
// run_main lists this among the config commands whose json or csv output is treated as data for
// another program.
const CliCommand DIFF{"diff"};
const CliCommand DRY_RUN{"dry-run"}, REVEAL{"reveal"};

// ROLE is the same entry that serves as the --role option, so in_group answers true for that
// option too.
const CommandList& help_commands() {
  static const CommandList v{CONFIGURE, LOGIN, SANDBOX, ROLE};
  return v;
}
const CommandList& maintenance_commands() {
  static const CommandList v{VERSION_FLAG, UPGRADE};
  return v;
}

// Looks up by bare name, without dashes and without regard to the command, so an option shared by
// several commands has one text for all of them. Where an option and a command share a name, as
// with "credential-process", the text here is the option's.
const std::string& option_help(std::string_view option) {
  // std::less<> lets find take a string_view without building a std::string first. If two rows
  // have the same key, the first is kept and the second is dropped silently, so edit the existing
  // row instead of adding another.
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
      {"browser",
       "Okta and Google users: sign in through your identity provider's own pages in a browser window instead of "
       "zelko's sign-in questions."},
      {"configure", "Configure your local ZelkoCLI with your remote ZelkoCloud installation."},
      {"version", "Prints current version, which is, in this case: " + std::string(VERSION)},
      {"upgrade", "If available for your operating system, walks the user through an automatic upgrade process."},
      {"strict", "Refuse to override a variable that is already set in the environment."},
      {"format", "Output format: dotenv, json, yaml, tfvars, csv or tsv."},
      {"raw-cells",
       "Write csv and tsv values exactly as stored; otherwise a value starting with =, +, -, @, a tab or a carriage "
       "return gets a leading ' so spreadsheets show it as text instead of running it."},
      {"allow-env",
       "Allow a parameter to set this environment variable although it changes what programs load, run or trust "
       "(LD_*, PATH, BASH_ENV, PYTHON*, AWS_*, proxies, CA bundles, ...), which are refused otherwise. Give one "
       "variable name each time; repeatable."},
      {"port", "The port `zelko ui` serves on (default 5111, or ZELKO_UI_PORT when that is set)."},
      {"credential-process",
       "Write AWS CLI profiles that call `zelko iam credential-process` instead of writing keys."},
      {"dry-run",
       "Run every read and check, ask nothing that only a write needs, and print the plan of what would change "
       "instead of changing it. Nothing is written anywhere."},
      {"reveal", "With --show-values, show SecureString values as well."},
      {"name", "A parameter name (the same as giving it after the command); may be given more than once."},
      {"output",
       "What to print: value, json or env for `config get`; table or json for `config history` and `config "
       "audit`; names or json for `config list`; json for the plan of a --dry-run and for `config validate`; "
       "text, json or csv for `config diff`."},
      {"no-newline", "Print the bare value with no line break after it (`config get --output value`)."},
      {"value", "The value to store."},
      {"value-file", "Store the contents of this file as the value; - reads standard input."},
      {"type",
       "String or SecureString. Without it an existing parameter keeps its type, and a new one is a String "
       "unless --key is given."},
      {"key", "The alias of the KMS key that encrypts a SecureString (one of your role's keys)."},
      {"description", "The parameter's description; without it an existing description is kept."},
      {"overwrite", "Replace a parameter that already exists; without it an existing name is refused."},
      {"yes", "Delete without asking; needed when no one is there to answer."},
      {"with-mapping", "Also delete the replication mapping of a parameter that is a replication destination."},
      {"show-values",
       "Show the values in the output; they are hidden otherwise (`config diff` shows SecureStrings only with "
       "--reveal too)."},
      {"expires", "Hours until the one-time secret expires (at most 48; decimals allowed)."},
  };
  // Static because the function returns a reference: an empty string local to the call would be
  // gone before the caller could read it.
  static const std::string none;
  const auto it = m.find(option);
  // An option without a row gets an empty text, not an error, so the parser still accepts it and
  // its help line is blank.
  return it == m.end() ? none : it->second;
}

const std::string& program_description() {
  // The std::string around CLI_NAME gives + a string object to work with, since two plain literals
  // or character pointers cannot be added.
  static const std::string d =
      "Provides utilities to help manage application configs and secrets across all environments.  For more "
      "details run `" + std::string(CLI_NAME) + " [resource] --help";
  return d;
}

// A name field may hold several variables, as in "DISPLAY, WAYLAND_DISPLAY", so comparing it with
// a single variable name can miss. Nothing is read from the environment here. Defaults such as
// 5111 are plain text that must be kept in step by hand with the code that applies them, and that
// port also appears in the help of --port.
const std::vector<Documented>& environment_variables() {
  // A vector keeps the rows in the order written, where a map would sort them by name.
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
      {"ZELKO_UI_PORT", "The port `zelko ui` serves on (default 5111); `zelko ui --port N` overrides it."},
      {"ZELKO_UI_NO_BROWSER",
       "When \"true\", `zelko ui` (and the IAM Identity Center sign-in of `zelko login --profile`) prints its "
       "address without opening a browser."},
      {"DISPLAY, WAYLAND_DISPLAY",
       "Without either (and not on macOS), the IAM Identity Center sign-in only prints its verification address."},
      {"ZELKO_BROWSER", "The Chromium, Google Chrome or Microsoft Edge program of the browser sign-in."},
      {"ZELKO_BROWSER_ARGS",
       "Further switches for the browser of the sign-in: one a line when there are several lines, else one a word."},
      {"ZELKO_BROWSER_TIMEOUT", "Seconds the browser sign-in may take (default 300)."},
      {"ZELKO_BROWSER_SIGN_IN",
       "When \"true\" during --configure, Okta and Google users sign in through the browser window."},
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

// The names are text for display, not paths to open: "~", "<version>" and "<path>" are left as
// they stand, and one row may name two files.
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

// Sees only the command word, so it cannot tell apart commands of different resources that share a
// name. ZelkoCLI passes the resource too, by calling typed_command instead.
std::optional<CliCommand> find_command(const std::optional<std::string>& name) {
  // With no command typed there is nothing to look up, and the comparison below dereferences name,
  // so this check has to come first.
  if (!name) return std::nullopt;
  // Every entry a typed command name resolves to. A name shared by two entries resolves to
  // the later one ("restore" -> config restore, "export" -> iam export); `run` names none, so
  // `zelko ui run` reaches dispatch as `zelko ui`.
  using namespace vocab;
  // Order matters where names repeat with different hash keys: RESTORE must stay after
  // IAM_RESTORE. LOGIN and SANDBOX are listed twice with no effect on the result, as both copies
  // are identical. CONFIG_EXPORT is left out, because placed after EXPORT it would take over the
  // word "export".
  static const CommandList named{EXPORT,  IAM_RESTORE, CONFIGURE, LOGIN,    SANDBOX,  ROLE,        SYNC,
                                 PUT,     EDIT,        DELETE,    PRUNE,    GET,      SHARE,       GENERATE,
                                 LIST,    BROWSE,      AUDIT,     DUMP,     RESTORE,  PROMOTE,     VALIDATE,
                                 BUILD_CACHE, LOGIN,   SANDBOX,   UI,       EXEC,     CREDENTIAL_PROCESS,
                                 BASH,    ZSH,         FISH,      NAMES,    HISTORY};
  // Searching from the back is what makes the later entry win. For "restore" the scan meets
  // RESTORE first and returns hash key "restore"; a forward scan would stop at IAM_RESTORE and
  // return "iam_restore".
  const auto it = std::find_if(named.rbegin(), named.rend(), [&](const CliCommand& c) { return c == *name; });
  // A reverse search reports a miss with rend(), so that is the iterator to test before
  // dereferencing.
  if (it == named.rend()) return std::nullopt;
  return *it;
}

// ZelkoCLI uses the result as the command as well when typed_command gives none, so a resource
// typed alone still has an entry to run under.
std::optional<CliCommand> find_resource(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  using namespace vocab;
  // The six names all differ, so here, unlike in find_command, neither the order nor the direction
  // of the search affects the result. A resource missing from this list gives nullopt even if the
  // parser accepts it.
  static const CommandList all{CONFIG, IAM, LOGIN, UI, OTS, COMPLETION};
  const auto it = std::find_if(all.begin(), all.end(), [&](const CliCommand& c) { return c == *name; });
  if (it == all.end()) return std::nullopt;
  return *it;
}

}  // namespace zelko
