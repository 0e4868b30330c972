#pragma once
// A profile's `credential_process`: an external command that prints credentials as JSON
// ({"Version": 1, "AccessKeyId", "SecretAccessKey", "SessionToken"?, "Expiration"?}). It is
// split into words the way the SDKs split it on POSIX (shell quoting rules, no shell run:
// no expansion, no pipes) and started directly. Its standard error and input stay the
// user's terminal, so a helper that asks for a code can ask; its output is read within a
// time limit and must be that JSON document.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "aws/credentials.hpp"

namespace zelko::aws {

inline constexpr std::chrono::seconds CREDENTIAL_PROCESS_TIMEOUT{60};

// Words as a POSIX shell would split them: blanks separate, '...' keeps everything,
// "..." keeps everything but \" \\ \$ \`, a backslash outside quotes keeps the next
// character. AwsConfigError for an unclosed quote or an empty command.
std::vector<std::string> split_command_line(std::string_view command);

// Runs the command of `profile` and reads its credentials. AwsConfigError when it cannot be
// started, exits non-zero, is killed, outlives `timeout` or prints anything but valid
// credentials; the message names the profile and what went wrong, never the output.
Credentials run_credential_process(const std::string& command, const std::string& profile,
                                   std::chrono::milliseconds timeout = CREDENTIAL_PROCESS_TIMEOUT);

// The credentials in a process's output; AwsConfigError naming what is missing or wrong.
Credentials parse_credential_process_output(std::string_view output, const std::string& profile);

}  // namespace zelko::aws
