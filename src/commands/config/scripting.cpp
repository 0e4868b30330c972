#include "commands/config/scripting.hpp"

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

namespace zelko {

namespace {

constexpr const char* EXAMPLE_PREFIX = "/app/demo-time/";

std::vector<std::string> prefixes_of(const ConfigContext& context) {
  return context.args.all(vocab::PREFIX.standardized_name());
}

// The path Parameter Store lists under: the prefix without a trailing "/" (except the root).
std::string listing_path(std::string prefix) {
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  // Every trailing slash goes, so "/app/demo-time//" becomes "/app/demo-time", while "/" and an
  // empty string come back unchanged.
  return prefix;
}

}  // namespace

ParameterEnvironment::ParameterEnvironment(std::shared_ptr<const SsmDao> ssm,
                                           std::shared_ptr<const RBACLimitedConfigView> view, bool colors_enabled)
    : ssm_(std::move(ssm)), view_(std::move(view)), colors_(colors_enabled) {}

std::vector<std::pair<std::string, std::string>> ParameterEnvironment::read_prefix(const std::string& prefix) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : ssm_->read_all_parameters({listing_path(prefix)}, /*decrypt=*/true)) {
    out.emplace_back(p.at("Name").get<std::string>(), p.at("Value").get<std::string>());
  }
  return out;
}

EnvSet ParameterEnvironment::read(const std::vector<std::string>& prefixes) const {
  Utils utils(colors_);
  utils.validate(!prefixes.empty(),
                 std::string("Give at least one --prefix, such as --prefix ") + EXAMPLE_PREFIX + ".");
  PrefixParameters per_prefix;
  for (const auto& prefix : prefixes) {
    utils.validate(prefix.starts_with("/"),
                   "The prefix " + prefix + " must begin with \"/\", such as /app/demo-time.");
    utils.validate(view_->is_authorized_prefix(prefix), "Provided prefix of " + prefix + " is not in a valid authorized namespace.");
    try {
      // Prefixes are read one after another in the order given; only the batches within one prefix
      // overlap.
      per_prefix.push_back(read_prefix(prefix));
    } catch (const aws::AwsServiceError& e) {
      utils.error_exit("Unable to read the parameters under " + prefix + ": " + e.code() + ". " + e.message());
    }
  }
  try {
    // The mapping runs once over all prefixes, after the last read, so that names from different
    // prefixes are compared with each other too.
    return map_to_env(per_prefix);
  } catch (const ValueError& e) {
    // No return follows this handler: the function relies on error_exit not coming back.
    utils.error_exit(e.what());
  }
}

Exec::Exec(std::shared_ptr<const SsmDao> ssm, std::shared_ptr<const RBACLimitedConfigView> view, bool colors_enabled,
           std::shared_ptr<const ConfigContext> context)
    : ConfigCommand(vocab::EXEC, colors_enabled, std::move(context)),
      source_(std::move(ssm), std::move(view), colors_enabled) {}

void Exec::execute() {
  const auto& program = config_context_->args.trailing;
  Utils utils(colors_enabled_);
  EnvSet variables;
  run_tracked(
      [&] {
        utils.validate(!program.empty(), std::string("Give the program to run after --, such as: zelko config exec "
                                                     "--prefix ") +
                                             EXAMPLE_PREFIX + " -- env");
        variables = source_.read(prefixes_of(*config_context_));
        // The environment is made of C strings: a value would silently end at its first NUL.
        for (const auto& [name, entry] : variables) {
          utils.validate(entry.value.find('\0') == std::string::npos,
                         "The value of " + entry.parameter + " holds a NUL character, which the environment variable " +
                             name + " cannot carry; nothing was run.");
        }
        if (config_context_->args.flag(vocab::STRICT.standardized_name())) {
          for (const auto& [name, entry] : variables) {
            utils.validate(std::getenv(name.c_str()) == nullptr,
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

Export::Export(std::shared_ptr<const SsmDao> ssm, std::shared_ptr<const RBACLimitedConfigView> view,
               bool colors_enabled, std::shared_ptr<const ConfigContext> context)
    : ConfigCommand(vocab::CONFIG_EXPORT, colors_enabled, std::move(context)),
      source_(std::move(ssm), std::move(view), colors_enabled) {}

void Export::execute() {
  run_tracked(
      [this] {
        Utils utils(colors_enabled_);
        const std::string name = config_context_->args.text(vocab::FORMAT.standardized_name()).value_or("dotenv");
        const auto format = parse_export_format(name);
        utils.validate(format.has_value(),
                       "Unknown --format " + name + ". Choose one of: " + export_format_names() + ".");
        const EnvSet variables = source_.read(prefixes_of(*config_context_));
        std::string text;
        try {
          text = render_export(*format, variables);
        } catch (const ValueError& e) {
          utils.error_exit(e.what());
        }
        if (const auto& out = config_context_->out_file; out && !out->empty()) {
          // Decrypted secrets: the file is the user's alone, and appears whole or not at all.
          write_file_atomically(*out, text, 0600, /*force_mode=*/true);
        } else {
          write_data(text);
        }
      },
      false);
}

}  // namespace zelko
