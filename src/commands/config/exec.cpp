#include "commands/config/exec.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <unistd.h>

#include "aws/errors.hpp"
#include "io/data_output.hpp"
#include "util/atomic_file.hpp"
#include "util/exit_request.hpp"
#include "util/value_error.hpp"
#include "io/utils.hpp"
#include "commands/command_env.hpp"

namespace zelko {

Exec::Exec(CommandEnv& env)
    : ConfigCommand(vocab::EXEC, env.config_context()),
      source_(env.ssm(), env.view(), utils_) {}

void Exec::execute() {
  const auto& program = config_context_->args.trailing;
  EnvSet variables;
  run_tracked(
      [&] {
        utils_.validate(!program.empty(), std::string("Give the program to run after --, such as: zelko config exec "
                                                      "--prefix ") +
                                              EXAMPLE_PREFIX + " -- env");
        variables = source_.read(prefixes_of(*config_context_));
        // Whoever may write a parameter must not decide what the program loads or runs.
        refuse_steering_variables(variables, *config_context_, utils_, "nothing was run.");
        // The environment is made of C strings: a value would silently end at its first NUL.
        for (const auto& [name, entry] : variables) {
          utils_.validate(entry.value.find('\0') == std::string::npos,
                          "The value of " + entry.parameter +
                              " holds a NUL character, which the environment variable " + name +
                              " cannot carry; nothing was run.");
        }
        if (config_context_->args.flag(vocab::STRICT.standardized_name())) {
          for (const auto& [name, entry] : variables) {
            utils_.validate(std::getenv(name.c_str()) == nullptr,
                            name + " is already set in the environment; --strict refuses to override it (from " +
                                entry.parameter + ").");
          }
        }
      },
      false);

  // The program replaces this process after the usage count is done, so its exit status is
  // the status of the run. No shell is involved: the arguments reach it as given. The program
  // is looked up on the caller's PATH and the parameters go only into its environment, so a
  // parameter that happens to be named "path" cannot choose which program runs.
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    if (variables.find(std::string(name)) == variables.end()) environment.emplace_back(text);
  }
  for (const auto& [name, entry] : variables) environment.push_back(name + "=" + entry.value);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  release_stdout();
  std::vector<char*> argv;
  argv.reserve(program.size() + 1);
  for (const auto& a : program) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::cout.flush();
  std::cerr.flush();
  ::execvpe(argv[0], argv.data(), envp.data());
  const int error = errno;
  std::cerr << CLI_NAME << ": cannot run " << program.front() << ": " << std::strerror(error) << std::endl;
  // The statuses shells use: 127 for a program that was not found, 126 for one that cannot run.
  throw ExitRequest{error == ENOENT ? 127 : 126};
}

std::unique_ptr<Command> build_config_exec(CommandEnv& env) { return std::make_unique<Exec>(env); }

}  // namespace zelko
