#pragma once
// Standard output kept for data. A command whose output another program reads (an exported
// file, credentials for the AWS CLI, a completion script) must not have notices or prompts
// mixed into it: while reserved, file descriptor 1 goes to the person instead (standard
// error, or the terminal itself) and only write_data reaches the real standard output.

#include <string_view>

namespace zelko {

// Moves everything written to standard output from now on to the terminal when
// `prefer_terminal` and one can be opened, else to standard error. Calling it again does
// nothing.
void reserve_stdout_for_data(bool prefer_terminal);

// Writes the bytes to the real standard output (the reserved one, or fd 1 when nothing is
// reserved) and flushes them. Throws std::system_error when they cannot all be written.
void write_data(std::string_view bytes);

// Whether write_data's bytes reach a terminal (a person reads them) rather than a file or a pipe.
bool data_reaches_terminal();

// Gives file descriptor 1 back its original target (before replacing the process with another
// program, which must inherit the real standard output).
void release_stdout();

}  // namespace zelko
