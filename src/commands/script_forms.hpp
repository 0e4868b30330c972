#pragma once
// What the forms for scripts share: their exit statuses, their one-line endings on standard
// error, the names they are given, and the times their JSON carries. Data goes to standard
// output alone (write_data); everything for the person goes to standard error.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/parsed_args.hpp"
#include "cli/vocabulary.hpp"

namespace zelko::script_form {

// The exit statuses of every form for scripts (the help and the README list them).
inline constexpr int OK = 0;
// The request was refused or failed: by AWS, by a check of the role's rights, or by a guard.
inline constexpr int FAILED = 1;
// The command line was wrong (a missing or unknown value), or input ended at a question.
inline constexpr int USAGE = 2;
// A named parameter or one-time secret does not exist.
inline constexpr int NOT_FOUND = 3;

// The statuses as the help of each form ends with them.
inline constexpr const char* EXIT_STATUSES =
    "Exit status: 0 done; 1 refused or failed; 2 wrong usage; 3 a named parameter (or secret) does not exist.";

// The forms, as the interactive commands name them when piped answers run out.
inline constexpr const char* CONFIG_GET = "zelko config get NAME... [--output value|json|env]";
inline constexpr const char* CONFIG_PUT =
    "zelko config put NAME --value VALUE (or --value-file FILE|-) [--type String|SecureString] [--overwrite]";
inline constexpr const char* CONFIG_DELETE = "zelko config delete NAME... --yes";
inline constexpr const char* CONFIG_SHARE = "zelko config share SOURCE DESTINATION";
inline constexpr const char* CONFIG_AUDIT = "zelko config audit NAME [--output table|json]";
inline constexpr const char* OTS_PUT = "zelko ots put --expires HOURS < file-holding-the-secret";
inline constexpr const char* OTS_GET = "zelko ots get ID";

// Ends the run with "zelko: <message>" on standard error and the status.
[[noreturn]] void end(int status, const std::string& message);

// The words after the command and every --name, in that order; a usage error naming `what`
// when there are none.
std::vector<std::string> names_of(const ParsedArgs& args, const std::string& what = "NAME");
// Exactly `count` names (words and --name), or a usage error showing `usage`.
std::vector<std::string> exactly(const ParsedArgs& args, std::size_t count, const std::string& usage);

// The text of a value option, if given.
std::optional<std::string> text_of(const ParsedArgs& args, const CliCommand& option);
bool flag_of(const ParsedArgs& args, const CliCommand& option);
// The --output asked for, one of `allowed` (the first when none is given); a usage error otherwise.
std::string output_of(const ParsedArgs& args, const std::vector<std::string>& allowed);

// Runs a form's work: a refusal by AWS or a failed check ends the run with FAILED and one
// line naming `name` (the parameter or secret worked on), instead of the interactive report.
void guarded(const std::string& name, const std::function<void()>& body);

// Everything on standard input, byte for byte; at a terminal, one line read without echo
// (asked for with `what`), so a secret typed there is not shown.
std::string read_standard_input(const std::string& what);

// Milliseconds since the epoch as UTC ISO-8601 with milliseconds: 2024-05-01T09:30:00.000Z.
std::string utc_iso8601(long long millis);

}  // namespace zelko::script_form
