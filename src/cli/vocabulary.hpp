#pragma once
// The fixed words of zelko's command line: resources, commands and options, the help of each
// option, and what the manual page explains beyond the commands. What each command is (its
// help, options and builder) is its row of the command table (commands/command_table.hpp).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/program.hpp"

namespace zelko {

// One vocabulary entry: a resource, a command, an option, or a name used as a table key.
// Entries compare by name only, so the two `restore` commands are equal here even though
// their hash keys differ.
class CliCommand {
 public:
  CliCommand() = default;
  explicit CliCommand(std::string command, std::optional<std::string> hash_key = std::nullopt)
      : command_(std::move(command)), hash_key_(hash_key ? std::move(*hash_key) : command_) {}

  const std::string& name() const { return command_; }
  const std::string& command() const { return command_; }
  const std::string& hash_key() const { return hash_key_; }
  // The attribute name under which the parser stores an option: "-" becomes "_".
  std::string standardized_name() const;
  const std::string& str() const { return command_; }

  friend bool operator==(const CliCommand& a, const CliCommand& b) { return a.command_ == b.command_; }
  friend bool operator==(const CliCommand& a, std::string_view b) { return a.command_ == b; }

 private:
  std::string command_;
  std::string hash_key_;
};

struct CliCommandHash {
  std::size_t operator()(const CliCommand& c) const { return std::hash<std::string>{}(c.name()); }
};

using CommandList = std::vector<CliCommand>;

// Whether a group holds an entry of that name.
bool in_group(const CommandList& group, std::string_view name);
inline bool in_group(const CommandList& group, const CliCommand& c) { return in_group(group, c.name()); }

namespace vocab {

// Resources.
extern const CliCommand CONFIG, IAM, LOGIN, UI, OTS;
// config commands.
extern const CliCommand SYNC, PUT, EDIT, DELETE, PRUNE, GET, SHARE, GENERATE, LIST, BROWSE, AUDIT, DUMP,
    RESTORE, PROMOTE, VALIDATE, BUILD_CACHE;
// iam, login, ui and ots commands.
extern const CliCommand EXPORT, IAM_RESTORE, SANDBOX, RUN, OTS_GET, OTS_PUT;
// Options and top-level flags.
extern const CliCommand INFO, PROMPT, ENV, ROLE, SKIP_UPGRADE, DEBUG, PROFILE, CONFIG_OPT, REPLICATION_ONLY,
    COPY_FROM, POINT_IN_TIME, PREFIX, OUT, FROM, ALL_PROFILES, CONFIGURE, VERSION_FLAG, UPGRADE;

// The scripting additions: commands for scripts, Makefiles, CI jobs and shells. They sit in
// groups of their own so that the groups above, and every message listing them, stay as
// they are.
extern const CliCommand COMPLETION;                      // resource
extern const CliCommand EXEC, CONFIG_EXPORT;             // config commands
extern const CliCommand CREDENTIAL_PROCESS;              // iam command
extern const CliCommand BASH, ZSH, FISH, NAMES;          // completion commands (names: for the scripts)
extern const CliCommand STRICT, FORMAT, CREDENTIAL_PROCESS_OPT, RAW_CELLS, ALLOW_ENV;  // options
extern const CliCommand BROWSER_OPT;  // login: sign in through the browser window
// The forms for scripts of the single-parameter commands: names on the command line, output
// for programs, no question asked.
extern const CliCommand HISTORY;  // config command
extern const CliCommand NAME_OPT, OUTPUT, NO_NEWLINE, VALUE, VALUE_FILE, TYPE, KEY, DESCRIPTION, OVERWRITE, YES,
    WITH_MAPPING, SHOW_VALUES, EXPIRES;  // options
extern const CliCommand PORT;  // the port of `zelko ui`

// Seeing before changing, and comparing environments: the plan of a writing command, the
// comparison of environments, and the output form for machines.
extern const CliCommand DIFF;                                    // config command
extern const CliCommand DRY_RUN, REVEAL;                         // options (and OUTPUT, SHOW_VALUES above)

// The flags of the help and maintenance commands, as their contexts record which were set.
const CommandList& help_commands();
const CommandList& maintenance_commands();

// The help text of an option or top-level flag (for --version it ends with the version).
const std::string& option_help(std::string_view option);

// The top-level description of the parser.
const std::string& program_description();

// A name the manual page explains: an environment variable or a file.
struct Documented {
  std::string name;
  std::string help;
};
// Every environment variable zelko reads, in the order the manual lists them.
const std::vector<Documented>& environment_variables();
// The files zelko keeps or writes, "~" standing for the home directory.
const std::vector<Documented>& local_files();

}  // namespace vocab

// The vocabulary entry of a typed command or resource name, if it names one.
std::optional<CliCommand> find_command(const std::optional<std::string>& name);
std::optional<CliCommand> find_resource(const std::optional<std::string>& name);

}  // namespace zelko
