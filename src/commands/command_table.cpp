/*
 * Holds the resources and commands as two static tables and answers lookups in them, from the
 * words of a command line to the row whose builder makes the command. choose_row is the main path:
 * the rows named by top-level flags and the typed command compete by Rank, the lower value
 * winning, once chosen_form has picked between a command's interactive row and its row for
 * scripts. invoked_command and print_command_info then settle which name and help belong to the
 * result. The tables do not change once built, so the row pointers handed out stay valid, and the
 * order of the rows carries meaning.
 */
#include "commands/command_table.hpp"

#include <algorithm>
#include <iostream>

#include "commands/command.hpp"
#include "commands/script_forms.hpp"
#include "commands/zelko_context.hpp"
#include "util/collection_utils.hpp"
#include "io/color.hpp"
#include "io/run_end.hpp"

namespace zelko {

// A row's builder, defined in the command's own file as `build_<name>` and declared here,
// inside the row, so that a new command needs nothing else in this file.
#define ZELKO_BUILDER(name)                                 \
  [](CommandEnv& env) {                                     \
    std::unique_ptr<Command> build_##name(CommandEnv&);     \
    return build_##name(env);                               \
  }

using namespace vocab;

namespace {

// Shared by the login resource and its login command, so both show the same text. The tables copy
// it when they are first asked for, which must come after this file's globals are initialised; a
// global elsewhere that called resource_table() from its own initialiser could find this string
// not yet constructed.
const std::string LOGIN_HELP =
    "Logs you in to all viable AWS accounts and caches session locally. This will prevent you from having to "
    "input your MFA every time you swap into a new account or role. \n\nAlternate Use:`zelko login sandbox` "
    "will log you into the Zelko sandbox playground for hassle-free experimentation.";

}  // namespace

// The fourth field is the message for a resource whose command is missing or unknown. std::nullopt
// leaves that case to the general syntax error, and the texts begin with a space because
// invalid_command puts the typed name in front of them. Only ui fills the fifth field,
// own_command: the command that stands in when the context's command is the resource itself, here
// run.
const std::vector<ResourceRow>& resource_table() {
  static const std::vector<ResourceRow> t{
      {CONFIG,
       "Managed configuration resources. Commands: [sync, put, edit, delete, prune, get, share, generate, list, "
       "browse, audit, dump, restore, promote, validate, build-cache]",
       Rank::Data, std::nullopt},
      {IAM, "Manage your temporary credentials. [export, restore]", Rank::Data, std::nullopt},
      {LOGIN, LOGIN_HELP, Rank::Help, std::nullopt},
      {UI, "Loads the Zelko UI in your default browser.", Rank::Ui, std::nullopt, RUN.name()},
      {OTS, "Store & retrieve self destructing one-time-secrets.", Rank::Ots,
       " is not a valid 'ots' command. You must select from: "},
      {COMPLETION, "Prints a shell completion script. [bash, zsh, fish]", Rank::Data,
       " is not a valid command. You must select from: "},
  };
  return t;
}

// A command with two forms has two rows with the same resource and command, and the interactive
// one must come first, because find_row and chosen_form treat the first as the default. The second
// sets script_form and is reached by a positional or by an option that the first row lacks: config
// list --output names gets there because only the second row has OUTPUT. config history has a
// single row, so it needs no script_form although it writes data to standard output.
const std::vector<CommandRow>& command_table() {
  // Lookups return pointers into this vector, so it must stay const: growing it later would
  // invalidate them. The designated initialisers have to follow the order in which CommandRow
  // declares its fields. A field left out takes its default, which is how the three flag rows at
  // the end come to have no resource.
  static const std::vector<CommandRow> t{
      {.resource = CONFIG,
       .command = SYNC,
       .help = "Synchronizes your defined zelko.json configurations with those in Parameter Store. This ensures the "
               "proper configurations exist in the provided run environment for your application.",
       .example = "zelko config sync --env dev --config /path/to/config",
       .options = {INFO, PROMPT, ENV, ROLE, REPLICATION_ONLY, CONFIG_OPT, SKIP_UPGRADE, DEBUG, COPY_FROM, PROFILE, DRY_RUN,
                   OUTPUT},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_sync)},
      {.resource = CONFIG,
       .command = PUT,
       .help = "Store (or update) an arbitrary configuration in ParameterStore.",
       .options = {INFO, PROMPT, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_put)},
      {.resource = CONFIG,
       .command = PUT,
       .help = "For scripts: zelko config put NAME --value VALUE (or --value-file FILE, - for standard input) stores "
               "one parameter without asking, after the same checks as the questions. An existing NAME needs "
               "--overwrite; without --type it keeps its type (a secret stays a SecureString), --key names the "
               "KMS key. " + std::string(script_form::EXIT_STATUSES),
       .example = "zelko config put /app/demo/db-url --value postgres://db:5432/demo --overwrite --env dev",
       .options = {INFO, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE, NAME_OPT, VALUE, VALUE_FILE, TYPE, KEY,
                   DESCRIPTION, OVERWRITE},
       .positionals = {"NAME"},
       .data_to_stdout = true,
       .script_form = true,
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_put_by_name)},
      {.resource = CONFIG,
       .command = EDIT,
       .help = "Edit the value of an existing parameter store parameter, or create a new one",
       .options = {INFO, PROMPT, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_edit)},
      {.resource = CONFIG,
       .command = DELETE,
       .help = "Manually delete parameters from Parameter Store",
       .options = {INFO, PROMPT, ENV, SKIP_UPGRADE, DEBUG, PROFILE},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_delete)},
      {.resource = CONFIG,
       .command = DELETE,
       .help = "For scripts: zelko config delete NAME... --yes deletes without asking. A replication source is "
               "refused; a replication destination is deleted with its mapping only with --with-mapping. " +
               std::string(script_form::EXIT_STATUSES),
       .example = "zelko config delete /app/demo/old-flag --yes --env dev",
       .options = {INFO, ENV, SKIP_UPGRADE, DEBUG, PROFILE, NAME_OPT, YES, WITH_MAPPING},
       .repeated = {NAME_OPT},
       .positionals = {"NAME..."},
       .data_to_stdout = true,
       .script_form = true,
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_delete_by_name)},
      {.resource = CONFIG,
       .command = PRUNE,
       .help = "Prune will compare your config desired state as defined in your zelko.json with the current config "
               "state in AWS. You will be prompted on whether or not you wish to delete stray configurations (configs "
               "that exist in AWS but not in your zelko.json file).",
       .example = "zelko config prune --env dev --config /path/to/zelko.json",
       .options = {CONFIG_OPT, INFO, PROMPT, ENV, SKIP_UPGRADE, DEBUG, PROFILE, DRY_RUN, OUTPUT},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_prune)},
      {.resource = CONFIG,
       .command = GET,
       .help = "Retrieve an arbitrary value from ParameterStore by Name.",
       .options = {INFO, PROMPT, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_get)},
      {.resource = CONFIG,
       .command = GET,
       .help = "For scripts: zelko config get NAME... prints the decrypted values and nothing else: --output value "
               "(the default, one a line; --no-newline for one value as is), json (name, value, type, version, "
               "description, last_modified in UTC, key_alias; an array for several names) or env (NAME='value' "
               "lines). " + std::string(script_form::EXIT_STATUSES),
       .example = "zelko config get /app/demo/db-url --output json --env dev",
       .options = {INFO, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE, NAME_OPT, OUTPUT, NO_NEWLINE},
       .repeated = {NAME_OPT},
       .positionals = {"NAME..."},
       .data_to_stdout = true,
       .script_form = true,
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_get_by_name)},
      {.resource = CONFIG,
       .command = SHARE,
       .help = "Share a parameter from a source to an arbitrary destination path in Parameter Store via config "
               "replication.",
       .options = {INFO, PROMPT, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_share)},
      {.resource = CONFIG,
       .command = SHARE,
       .help = "For scripts: zelko config share SOURCE DESTINATION stores the replication mapping without asking. " +
               std::string(script_form::EXIT_STATUSES),
       .example = "zelko config share /shared/db/host /app/demo/db-host --env dev",
       .options = {INFO, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE},
       .positionals = {"SOURCE", "DESTINATION"},
       .data_to_stdout = true,
       .script_form = true,
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_share_by_name)},
      {.resource = CONFIG,
       .command = GENERATE,
       .help = "Generate a new zelko.json file from an existing zelko.json file. This is useful when you want to "
               "deploy a single service multiple times under different names with slightly differing configurations.",
       .options = {INFO, ENV, FROM, ROLE, SKIP_UPGRADE, DEBUG, PROFILE, DRY_RUN, OUTPUT},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_generate)},
      {.resource = CONFIG,
       .command = LIST,
       .help = "List, filter, and lookup parameters.",
       .options = {INFO, PROMPT, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_list)},
      {.resource = CONFIG,
       .command = LIST,
       .help = "For scripts: zelko config list --output names|json [--prefix P] prints the names your role may see "
               "(under the prefix), sorted, one a line or as JSON (name, type, version, last_modified in UTC, "
               "description); no screen. " + std::string(script_form::EXIT_STATUSES),
       .example = "zelko config list --prefix /app/demo/ --output names --env dev",
       .options = {INFO, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE, PREFIX, OUTPUT},
       .data_to_stdout = true,
       .script_form = true,
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_list_names)},
      {.resource = CONFIG,
       .command = BROWSE,
       .help = "Browse, look up, and delete parameters through a tree structure.",
       .options = {INFO, PROMPT, ENV, ROLE, SKIP_UPGRADE, DEBUG, PREFIX, PROFILE},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_browse)},
      {.resource = CONFIG,
       .command = AUDIT,
       .help = "Audit parameter store changes to parameters.",
       .options = {INFO, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_audit)},
      {.resource = CONFIG,
       .command = AUDIT,
       .help = "For scripts: zelko config audit NAME prints every recorded write and deletion of the parameter, "
               "oldest first, as --output table or json (times in UTC); values only with --show-values. " +
               std::string(script_form::EXIT_STATUSES),
       .example = "zelko config audit /app/demo/db-url --output json --env dev",
       .options = {INFO, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE, NAME_OPT, OUTPUT, SHOW_VALUES},
       .positionals = {"NAME"},
       .data_to_stdout = true,
       .script_form = true,
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_audit_by_name)},
      {.resource = CONFIG,
       .command = HISTORY,
       .help = "Prints every version Parameter Store keeps of one parameter, oldest first, as --output table or "
               "json (times in UTC); values only with --show-values. " + std::string(script_form::EXIT_STATUSES),
       .example = "zelko config history /app/demo/db-url --output json --env dev",
       .options = {INFO, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE, NAME_OPT, OUTPUT, SHOW_VALUES},
       .positionals = {"NAME"},
       .data_to_stdout = true,
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_history)},
      {.resource = CONFIG,
       .command = DUMP,
       .help = "Dump a series of PS Values by a queried prefix as JSON, or output to a file.",
       .example = "zelko config dump --env dev --prefix /app/demo-time --out /tmp/out_file.json",
       .options = {INFO, PROMPT, ENV, ROLE, PREFIX, OUT, SKIP_UPGRADE, DEBUG, PROFILE},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_dump)},
      {.resource = CONFIG,
       .command = RESTORE,
       .help = "Restore a single parameter or all parameters within a time range",
       .options = {INFO, PROMPT, ENV, ROLE, POINT_IN_TIME, SKIP_UPGRADE, DEBUG, PROFILE, DRY_RUN, OUTPUT},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_restore)},
      {.resource = CONFIG,
       .command = PROMOTE,
       .help = "Promote a set of configurations under an arbitrary app namespace to a higher environment.",
       .options = {INFO, ENV, ROLE, SKIP_UPGRADE, DEBUG, DRY_RUN, OUTPUT},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_promote)},
      {.resource = CONFIG,
       .command = VALIDATE,
       .help = "Validates a `zelko.json` file and ensures all required configurations exist in ParameterStore. Exits "
               "with an error code if any defined configuration is missing.",
       .example = "zelko config validate --env dev --config /path/to/config",
       .options = {INFO, PROMPT, ENV, CONFIG_OPT, SKIP_UPGRADE, DEBUG, PROFILE, OUTPUT},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_validate)},
      {.resource = CONFIG,
       .command = BUILD_CACHE,
       .help = "Makes zelko log-in to every account/region and build out a local cache for uber fast zelko usage. The "
               "cache will auto-build on its own with usage.",
       .options = {INFO, SKIP_UPGRADE, DEBUG, PROFILE, DRY_RUN, OUTPUT},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_build_cache)},
      {.resource = CONFIG,
       .command = DIFF,
       .help = "Compares a namespace, or the names a zelko.json expects, across two or more environments or profiles: "
               "per name present or missing, values equal or not (by a keyed digest, values only with --show-values), "
               "type and KMS key. Exit status: 0 nothing differs, 1 something differs, 2 the comparison could not "
               "be made.",
       .example = "zelko config diff --env dev --env prod --prefix /app/demo-time/",
       .options = {INFO, ENV, ROLE, PROFILE, PREFIX, CONFIG_OPT, SHOW_VALUES, REVEAL, OUTPUT, SKIP_UPGRADE, DEBUG},
       .repeated = {ENV, PROFILE},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_diff)},
      {.resource = CONFIG,
       .command = EXEC,
       .help = "Runs a program with every parameter under the given prefixes as an environment variable: "
               "zelko config exec --prefix /app/demo/ -- program [args...]",
       .example = "zelko config exec --env dev --prefix /app/demo-time/ -- ./server --port 8080",
       .options = {INFO, ENV, ROLE, PREFIX, STRICT, ALLOW_ENV, SKIP_UPGRADE, DEBUG, PROFILE},
       .repeated = {PREFIX, ALLOW_ENV},
       .trailing = true,
       .data_to_stdout = true,
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_exec)},
      {.resource = CONFIG,
       .command = CONFIG_EXPORT,
       .help = "Writes every parameter under the given prefixes in a standard format (dotenv, json, yaml, tfvars, csv, "
               "tsv) to standard output or to a file.",
       .example = "zelko config export --env dev --prefix /app/demo-time/ --format dotenv --out .env",
       .options = {INFO, ENV, ROLE, PREFIX, FORMAT, RAW_CELLS, ALLOW_ENV, OUT, SKIP_UPGRADE, DEBUG, PROFILE},
       .repeated = {PREFIX, ALLOW_ENV},
       .data_to_stdout = true,
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(config_export)},
      {.resource = IAM,
       .command = EXPORT,
       .help = "Writes temporary STS AWS credentials to your ~/.aws/credentials file under the [default] profile.",
       .options = {INFO, ENV, SKIP_UPGRADE, ALL_PROFILES, ROLE, DEBUG, PROFILE, CREDENTIAL_PROCESS_OPT},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(iam_export)},
      {.resource = IAM,
       .command = IAM_RESTORE,
       .help = "Restores any credentials in ~/.aws/credentials that were automatically backed up by zelko.",
       .options = {INFO, DEBUG, PROFILE},
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(iam_restore)},
      {.resource = IAM,
       .command = CREDENTIAL_PROCESS,
       .help = "Prints the selected role's temporary credentials for the AWS CLI's credential_process setting.",
       .example = "zelko iam credential-process --env dev --role devops",
       .options = {INFO, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE},
       .data_to_stdout = true,
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(iam_credential_process)},
      {.resource = LOGIN,
       .command = LOGIN,
       .help = LOGIN_HELP,
       .options = {INFO, SKIP_UPGRADE, DEBUG, PROFILE, BROWSER_OPT},
       .rank = Rank::Help,
       .build = ZELKO_BUILDER(login_login)},
      {.resource = LOGIN,
       .command = SANDBOX,
       .help = "Get a temporary session from the free zelko sandbox and have fun, experiment, do whatever you want!",
       .options = {INFO, SKIP_UPGRADE, DEBUG, ROLE},
       .rank = Rank::Help,
       .build = ZELKO_BUILDER(login_sandbox)},
      {.resource = UI,
       .command = RUN,
       .help = "Runs the Zelko UI -- this command is optional and can be run by default with `zelko ui`. ",
       .options = {INFO, ENV, SKIP_UPGRADE, DEBUG, PROFILE, PORT},
       .rank = Rank::Ui,
       .build = ZELKO_BUILDER(ui_run)},
      {.resource = OTS,
       .command = OTS_GET,
       .help = "Read a previously stored one-time-secret.",
       .options = {INFO, SKIP_UPGRADE, DEBUG, PROFILE},
       .rank = Rank::Ots,
       .build = ZELKO_BUILDER(ots_get)},
      {.resource = OTS,
       .command = OTS_GET,
       .help = "For scripts: zelko ots get ID prints only the secret (which is then deleted). " +
               std::string(script_form::EXIT_STATUSES),
       .example = "zelko ots get abcdefghijklmn--opqrstuvwxyzab",
       .options = {INFO, SKIP_UPGRADE, DEBUG, PROFILE, NO_NEWLINE},
       .positionals = {"ID"},
       .data_to_stdout = true,
       .script_form = true,
       .rank = Rank::Ots,
       .build = ZELKO_BUILDER(ots_get_by_id)},
      {.resource = OTS,
       .command = OTS_PUT,
       .help = "Store a one-time-secret that self destructs on read or after a time interval.",
       .options = {INFO, SKIP_UPGRADE, DEBUG, PROFILE},
       .rank = Rank::Ots,
       .build = ZELKO_BUILDER(ots_put)},
      {.resource = OTS,
       .command = OTS_PUT,
       .help = "For scripts: zelko ots put --expires HOURS reads the secret from standard input, exactly as given, "
               "and prints only its id; the `zelko ots get` command for the recipient goes to standard error. " +
               std::string(script_form::EXIT_STATUSES),
       .example = "zelko ots put --expires 2 < secret.txt",
       .options = {INFO, SKIP_UPGRADE, DEBUG, PROFILE, EXPIRES},
       .data_to_stdout = true,
       .script_form = true,
       .rank = Rank::Ots,
       .build = ZELKO_BUILDER(ots_put_stdin)},
      {.resource = COMPLETION,
       .command = BASH,
       .help = "Prints the completion script for bash: source <(zelko completion bash)",
       .example = "source <(zelko completion bash)",
       .options = {INFO, DEBUG},
       .data_to_stdout = true,
       .coloured = false,
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(completion_bash)},
      {.resource = COMPLETION,
       .command = ZSH,
       .help = "Prints the completion script for zsh: source <(zelko completion zsh)",
       .example = "source <(zelko completion zsh)",
       .options = {INFO, DEBUG},
       .data_to_stdout = true,
       .coloured = false,
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(completion_zsh)},
      {.resource = COMPLETION,
       .command = FISH,
       .help = "Prints the completion script for fish: zelko completion fish | source",
       .example = "zelko completion fish | source",
       .options = {INFO, DEBUG},
       .data_to_stdout = true,
       .coloured = false,
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(completion_fish)},
      {.resource = COMPLETION,
       .command = NAMES,
       .help = "Parameter names from the local cache that start with --prefix.",
       .options = {ENV, ROLE, PREFIX},
       .data_to_stdout = true,
       .hidden = true,
       .coloured = false,
       .rank = Rank::Data,
       .build = ZELKO_BUILDER(completion_names)},
      // The commands that top-level flags name, in the order they are tried.
      {.command = CONFIGURE, .rank = Rank::Help, .build = ZELKO_BUILDER(configure)},
      {.command = VERSION_FLAG, .rank = Rank::Maintenance, .build = ZELKO_BUILDER(version)},
      {.command = UPGRADE, .rank = Rank::Maintenance, .build = ZELKO_BUILDER(upgrade)},
  };
  return t;
}

#undef ZELKO_BUILDER

// Returns null for a name that is not a resource, so callers check the result before they use it.
// The pointer leads into the static table and is not owned by the caller.
const ResourceRow* find_resource_row(std::string_view resource) {
  const auto& t = resource_table();
  const auto it = std::find_if(t.begin(), t.end(), [&](const ResourceRow& r) { return r.resource == resource; });
  return it == t.end() ? nullptr : &*it;
}

// Returns the first row of the pair. For a command with two forms that is the interactive one, so
// a caller that needs the form the line asks for must go through chosen_form or form_row.
const CommandRow* find_row(std::string_view resource, std::string_view command) {
  // The flag rows have an empty resource name, so without this check an empty resource would match
  // them, and a top-level flag would be found as if it were a typed command.
  if (resource.empty()) return nullptr;
  const auto& t = command_table();
  const auto it = std::find_if(
      t.begin(), t.end(), [&](const CommandRow& r) { return r.resource == resource && r.command == command; });
  return it == t.end() ? nullptr : &*it;
}

// Finds the row that a resource and command mean, with a resource's own command swapped in. For
// zelko ui both are ui, and the own command leads to the row of run. For login with the command
// login there is no own command, so the plain lookup finds the login row.
const CommandRow* invoked_row(const std::optional<CliCommand>& resource, const std::optional<CliCommand>& command) {
  // A line with only a top-level flag has no resource or command, so it has no typed row;
  // choose_row then relies on the flag rows alone.
  if (!resource || !command) return nullptr;
  const ResourceRow* row = find_resource_row(resource->name());
  if (row && row->own_command && *command == *resource) return find_row(resource->name(), *row->own_command);
  return find_row(resource->name(), command->name());
}

// Returns the rows of one pair in table order, so the front is the default form. An unknown pair
// or an empty resource gives an empty list, never the flag rows.
std::vector<const CommandRow*> rows_named(std::string_view resource, std::string_view command) {
  std::vector<const CommandRow*> out;
  for (const auto& r : command_table())
    if (!resource.empty() && r.resource == resource && r.command == command) out.push_back(&r);
  return out;
}

namespace {

// Whether the parsed line asks for the form for scripts among a command's rows.
const CommandRow* chosen_form(const std::vector<const CommandRow*>& rows, const ParsedArgs& args) {
  // An unknown pair brings an empty list, and front() below needs at least one row.
  if (rows.empty()) return nullptr;
  // The first row is the default: it is returned unless something on the line points to another
  // one.
  const CommandRow* interactive = rows.front();
  for (const CommandRow* row : rows) {
    // Skips interactive rows, and also the default itself, which is the answer anyway if nothing
    // else matches.
    if (!row->script_form || row == interactive) continue;
    // One positional is enough, as in config get /app/demo/db-url. The number is not compared with
    // what the row expects, so that check cannot be left to this function.
    if (!args.positionals.empty()) return row;
    for (const auto& option : row->options) {
      // Only options that the interactive form lacks tell the two apart. In config put --env dev
      // --value x, ENV is in both rows and decides nothing, while VALUE is only in the second and
      // selects it. An option added to the interactive row therefore stops selecting the form for
      // scripts.
      if (in_group(interactive->options, option)) continue;
      const ArgValue* given = args.find(option.standardized_name());
      // An option that was recorded but is not truthy, such as a flag left off, does not select
      // the form.
      if (given && arg_truthy(*given)) return row;
    }
  }
  // Reached when nothing on the line asks for scripts, and for each command that has a single row.
  return interactive;
}

}  // namespace

// Works from the parsed words alone: no top-level flag competes here and no own command is swapped
// in, unlike in choose_row. The result is null when the resource or the command is missing, or
// when the table has no such pair.
const CommandRow* form_row(const ParsedArgs& args) {
  if (!args.resource || !args.command) return nullptr;
  return chosen_form(rows_named(*args.resource, *args.command), args);
}

// Joins the help of a command's forms, one under the other in table order. For config put that is
// the interactive sentence, a line break, then the text that starts with "For scripts:". An
// unknown pair gives an empty string.
std::string command_help(std::string_view resource, std::string_view command) {
  std::string help;
  for (const CommandRow* row : rows_named(resource, command)) help += (help.empty() ? "" : "\n") + row->help;
  return help;
}

// The union of the options of all forms, in the order they are first seen and without repeats. For
// ots get the first row gives INFO, SKIP_UPGRADE, DEBUG and PROFILE, and the second adds only
// NO_NEWLINE, so the list has five entries.
CommandList options_of_command(std::string_view resource, std::string_view command) {
  CommandList out;
  for (const CommandRow* row : rows_named(resource, command))
    for (const auto& option : row->options)
      if (!in_group(out, option)) out.push_back(option);
  return out;
}

std::optional<CliCommand> typed_command(const std::optional<std::string>& resource,
                                        const std::optional<std::string>& command) {
  // The general vocabulary has the first say; the table is asked only for words it does not know,
  // which then count only under the resource they were typed with.
  if (auto known = find_command(command)) return known;
  if (!resource || !command) return std::nullopt;
  const ResourceRow* own = find_resource_row(*resource);
  // Past the first lookup, a resource's own command typed by name is not accepted as a command. A
  // resource without one holds an empty optional, which never equals a string, so it goes on to
  // the table.
  if (own && own->own_command == *command) return std::nullopt;
  // Returns the entry stored in the row rather than one made from the typed text, so the caller
  // gets the same command value that the table holds.
  if (const CommandRow* row = find_row(*resource, *command)) return row->command;
  return std::nullopt;
}

// A command with two forms appears twice here, and hidden rows are included, so a caller that
// lists commands has to remove repeats and leave out what it does not want to show.
std::vector<const CommandRow*> rows_of(std::string_view resource) {
  std::vector<const CommandRow*> out;
  for (const auto& r : command_table())
    if (!resource.empty() && r.resource == resource) out.push_back(&r);
  return out;
}

// An empty resource name is what marks a flag row. The table order is kept, and choose_row depends
// on it when two flags have the same rank.
std::vector<const CommandRow*> flag_rows() {
  std::vector<const CommandRow*> out;
  for (const auto& r : command_table())
    if (r.resource.name().empty()) out.push_back(&r);
  return out;
}

// An option has one kind for all commands. Anything not in the list counts as a flag, so a new
// option that takes a value must be added here as well as to its rows; until then it is reported
// as a flag without a value.
OptionKind option_kind(std::string_view option) {
  static const CommandList values{ENV,      ROLE,   PROFILE,    CONFIG_OPT, COPY_FROM,   PREFIX, OUT,
                                  FROM,     FORMAT, NAME_OPT,   OUTPUT,     VALUE,       VALUE_FILE,
                                  TYPE,     KEY,    DESCRIPTION, EXPIRES, ALLOW_ENV, PORT};
  return in_group(values, option) ? OptionKind::Value : OptionKind::Flag;
}

// PROMPT and SKIP_UPGRADE have no row of their own in the table: they are accepted at the top
// level but do not name a command to run. The other three each have a flag row that choose_row can
// pick.
const CommandList& top_level_flags() {
  static const CommandList v{CONFIGURE, PROMPT, VERSION_FLAG, SKIP_UPGRADE, UPGRADE};
  return v;
}

namespace {

[[noreturn]] void invalid_command(const ZelkoContext& context, const ResourceRow& resource) {
  // Forms share a command, so repeats are dropped: ots has four rows but lists two commands. The
  // caller must have checked that the resource has an invalid_command text, since it is
  // dereferenced below without a test.
  CommandList known;
  for (const CommandRow* row : rows_of(resource.resource.name()))
    if (!in_group(known, row->command)) known.push_back(row->command);
  // This message is always plain.
  run_end::with_error(Color(), (context.command ? context.command->name() : std::string("None")) +
                                   *resource.invalid_command + "[" + CollectionUtils::printable_set(known) +
                                   "]. Try using --help for more info.");
}

}  // namespace

// Decides which single row the run executes. A flag row is considered first, then the typed
// command in the form the line asks for, and a lower Rank replaces the best so far. For config put
// /a --value x no flag is set, the typed row starts as the interactive put, and the positional
// moves it to the form for scripts. Either a row is returned or the run ends here, so callers need
// no null check.
const CommandRow& choose_row(const ZelkoContext& context) {
  const CommandRow* best = nullptr;
  for (const CommandRow* row : flag_rows()) {
    // The comparison is strict, so at equal rank the earlier row stays. With --version and
    // --upgrade together, both of rank Maintenance, version wins because its row comes first.
    if (context.has_optional_arguments(row->command) && (!best || row->rank < best->rank)) best = row;
  }
  // For zelko ui this is already the row of run. The forms are therefore looked up by the row's
  // own names, not by those in the context, and at least this row is found, so typed cannot turn
  // null below.
  const CommandRow* typed = invoked_row(context.resource, context.command);
  // A command with a form for scripts runs the form the command line asks for.
  if (typed) typed = chosen_form(rows_named(typed->resource.name(), typed->command.name()), context.args);
  // At equal rank the flag wins over the typed command. In zelko login --configure both have rank
  // Help, so configure runs and the login does not.
  if (typed && (!best || typed->rank < best->rank)) best = typed;
  if (!typed && context.resource) {
    // A resource without the command typed: some name their commands, before the flags of
    // a lower rank.
    const ResourceRow* resource = find_resource_row(context.resource->name());
    // A flag of equal or lower rank is served before the complaint about the command. config, iam,
    // login and ui have no text of their own, so without a flag an unknown command there ends in
    // the general syntax message below.
    if (resource && resource->invalid_command && (!best || resource->rank < best->rank)) {
      invalid_command(context, *resource);
    }
  }
  // Still null only when no flag named a command and the typed words matched no row. The call
  // below has to end the run, because there is no row left to return a reference to.
  if (best) return *best;
  run_end::with_error(colors_for(),
                      "Proper zelko syntax is `zelko <resource> <command> --options`. For example `zelko config get`. "
                      "Either resource or command were not supplied.");
}

// Gives the command as the user invoked it, which can differ from the row's. For zelko ui the row
// is run but the result is ui, and print_command_info recognises that case by the command being
// equal to the resource.
CliCommand invoked_command(const ZelkoContext& context, const CommandRow& row) {
  // A flag row answers with its own command even if another one was typed: zelko login --configure
  // gives configure, not login.
  if (row.resource.name().empty() || !context.command) return row.command;
  return *context.command;
}

void print_command_info(const std::string& resource, const CliCommand& command, const Color& colours) {
  // A resource with a command of its own (ui) reaches dispatch as its own entry, and shows
  // that command's options with the resource's help.
  const ResourceRow* resource_row = find_resource_row(resource);
  // True only when the own command was reached through the resource's name, as in zelko ui. For
  // zelko ui with the command run it is false, and the row of run supplies the help itself. Since
  // it implies a resource row, the dereferences below that depend on it are sound.
  const bool ui = resource_row && resource_row->own_command && command == resource;
  // Takes the first row of the pair, so for a command with two forms the options, example and help
  // printed are those of the interactive one. The row is null for a command the table does not
  // have; the options line is then left out.
  const CommandRow* row = ui ? find_row(resource, *resource_row->own_command) : find_row(resource, command.name());
  // Some commands' help is always plain, whatever the run's colours.
  const Color c = row && !row->coloured ? Color() : colours;

  std::cout << "Command: " << c.fg_bl << command.name() << c.rs << "\n";
  // Every option of a command is optional.
  if (row && !row->options.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < row->options.size(); ++i) joined += (i ? ", " : "") + row->options[i].name();
    std::cout << "Optional parameters: " << c.fg_bl << joined << c.rs << "\n";
  }
  // Null in the ui case, so that an example written for the own command is not shown as one for
  // the bare resource.
  const CommandRow* own = ui ? nullptr : row;
  // Without an example in the row one is put together from the names. config get has none in its
  // first row, so the line becomes CLI_NAME followed by config get --env dev, whether or not the
  // command has an ENV option.
  const std::string example =
      own && own->example ? *own->example
                          : std::string(CLI_NAME) + " " + resource + " " + command.name() + " --env dev";
  std::cout << "Example: " << c.fg_bl << example << c.rs << "\n";
  // Gives the reference below something lasting to bind to when the command has no row; the help
  // part is then empty.
  static const std::string none;
  const std::string& help = ui ? resource_row->help : row ? row->help : none;
  std::cout << "\n\n" << help << "\n" << std::endl;
}

}  // namespace zelko
