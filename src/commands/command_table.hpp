#pragma once
// The command table: one row per command of zelko, from which the parser, every level's
// --help, each command's --info, the manual page, the shell completion scripts and the
// dispatch are made. Adding a command is one new file that defines its class and builder,
// and one row here.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parsed_args.hpp"
#include "cli/vocabulary.hpp"

namespace zelko {

class Command;
class CommandEnv;
struct Color;
struct ZelkoContext;

// Makes the command for this run, taking from the run's environment what it uses (and so
// signing in first when it needs the environment's services).
using CommandBuilder = std::unique_ptr<Command> (*)(CommandEnv&);

// When a row is chosen, lowest first: rows and set flags compete, and the row of the typed
// resource and command does not always win over a top-level flag (`zelko --configure ui`
// configures; `zelko --configure config get` gets).
enum class Rank { Data, Help, Maintenance, Ui, Ots };

struct ResourceRow {
  CliCommand resource;
  std::string help;
  Rank rank;
  // The resource alone (no command of its own) ends the run with this, the resource's
  // commands and a hint; without it the run ends with the general syntax message.
  std::optional<std::string> invalid_command;
  // The command a bare `zelko <resource>` runs; typing it is the same as leaving it out.
  std::optional<std::string> own_command = std::nullopt;
};

struct CommandRow {
  // The resource, or empty for a command that a top-level flag names (`--configure`).
  CliCommand resource{};
  CliCommand command{};
  std::string help{};
  // The example line of --info, when it is not `zelko <resource> <command> --env dev`.
  std::optional<std::string> example{};
  // The options in parser order.
  CommandList options{};
  // Options that may be given more than once; the parser keeps every value in order.
  CommandList repeated{};
  // Takes a program and its arguments after `--`.
  bool trailing = false;
  // The words it takes after the command, as --help shows them ("NAME", "NAME..."); a
  // command checks how many it was given.
  std::vector<std::string> positionals{};
  // Its standard output is data for another program: everything meant for the person
  // (notices, prompts) goes elsewhere.
  bool data_to_stdout = false;
  // Left out of --help and the completion scripts (an internal helper of the scripts).
  bool hidden = false;
  // Its --info shows colour (the completion commands print plain text).
  bool coloured = true;
  // The form for scripts of a command that also has an interactive row of the same name: it
  // is the one run when a word follows the command or an option only this form has is given,
  // so the interactive form, typed as before, stays what it was.
  bool script_form = false;
  Rank rank = Rank::Data;
  CommandBuilder build = nullptr;
};

// The resources in parser order.
const std::vector<ResourceRow>& resource_table();
// The commands in parser order within each resource, then the commands of top-level flags.
const std::vector<CommandRow>& command_table();

const ResourceRow* find_resource_row(std::string_view resource);
const CommandRow* find_row(std::string_view resource, std::string_view command);
// The row of an invocation record's resource and command, the command being the resource
// itself when none was typed (or the resource's own one was).
const CommandRow* invoked_row(const std::optional<CliCommand>& resource, const std::optional<CliCommand>& command);
// The entry of a typed command: the vocabulary's for the names it knows, else the row's; none
// for the resource's own command (`zelko ui run` is `zelko ui`).
std::optional<CliCommand> typed_command(const std::optional<std::string>& resource,
                                        const std::optional<std::string>& command);
// Every row of a resource's command: the interactive one first, then its form for scripts.
std::vector<const CommandRow*> rows_named(std::string_view resource, std::string_view command);
// The row the parsed command line runs: the form for scripts when the line gives words after
// the command or an option that only that form has, else the command's first row.
const CommandRow* form_row(const ParsedArgs& args);
// The help of a command as --help and the manual show it: its rows' texts, a line each.
std::string command_help(std::string_view resource, std::string_view command);
// The options of all rows of a command, each once, in row then parser order.
CommandList options_of_command(std::string_view resource, std::string_view command);
// The rows of a resource in parser order (hidden ones included).
std::vector<const CommandRow*> rows_of(std::string_view resource);
// The rows that top-level flags name, in the order they are tried.
std::vector<const CommandRow*> flag_rows();

enum class OptionKind { Flag, Value };
OptionKind option_kind(std::string_view option);
// Top-level store-true flags, in parser order.
const CommandList& top_level_flags();

// The row the invocation names, weighing the typed resource and command against the
// top-level flags by rank (the row of a set flag first on a tie, in flag order). Ends the
// run, naming what is valid, when nothing matches.
const CommandRow& choose_row(const ZelkoContext& context);

// The command name of the chosen row as the invocation typed it (`zelko ui` is `ui`, not
// `run`), for --info.
CliCommand invoked_command(const ZelkoContext& context, const CommandRow& row);

// Prints the --info help of a command: its options, an example and its help text.
void print_command_info(const std::string& resource, const CliCommand& command, const Color& colours);

}  // namespace zelko
