#include "cli/zelko_cli.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdlib.h>

#include "build_settings.hpp"
#include "cli/parser.hpp"
#include "cli/sign_in_report.hpp"
#include "commands/command_table.hpp"
#include "commands/zelko_setup.hpp"
#include "io/colour_output.hpp"
#include "io/data_output.hpp"
#include "io/input.hpp"
#include "io/terminal_restore.hpp"
#include "obs/error_reporter.hpp"
#include "obs/upgrade_manager.hpp"
#include "settings/defaults_store.hpp"
#include "settings/environment_validator.hpp"
#include "util/list_rendering.hpp"
#include "util/local_state_error.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/errors.hpp"

namespace zelko {

bool ZelkoCLI::is_setup_command(const ParsedArgs& args) {
  return args.flag(vocab::CONFIGURE.standardized_name()) || args.command == vocab::SANDBOX.name() ||
         args.flag(vocab::VERSION_FLAG.standardized_name()) || args.flag(vocab::PROFILE.standardized_name()) ||
         args.flag(vocab::UPGRADE.standardized_name()) || args.flag(vocab::INFO.standardized_name()) ||
         args.resource == vocab::COMPLETION.name();
}

void ZelkoCLI::validate_environment(const CLIDefaults& defaults) { EnvironmentValidator(defaults).validate_all(); }

ZelkoCLI::ZelkoCLI(ParsedArgs args) : args_(std::move(args)) {
  is_setup_ = is_setup_command(args_);
  // Start-up messages use the stored colour choice, whatever --profile says.
  {
    auto stored = DefaultsStore::stc_get_defaults(is_setup_, std::nullopt);
    choose_colour_output(stored ? stored->colors_enabled : Utils::not_windows());
    utils_.emplace(colors_for());
  }
  profile_ = args_.text(vocab::PROFILE.standardized_name());
  auto record = DefaultsStore::stc_get_defaults(is_setup_, profile_);
  if (!record) {
    // A record that no longer decodes would otherwise fail later in obscure ways.
    utils_->error_exit("Your stored zelko defaults could not be read. Please run `zelko --configure` again.");
  }
  defaults_ = std::move(*record);
  run_env_ = defaults_.run_env;
  // From here on the run prints in the choice of the record it works with (the messages
  // above keep the stored choice they were built with).
  choose_colour_output(defaults_.colors_enabled);

  const bool prompt = args_.flag(vocab::PROMPT.standardized_name());
  role_ = get_role(prompt, args_.text(vocab::ROLE.standardized_name()), is_setup_);
  // Completion runs on every Tab and only reads local files: the AWS_* check is for commands
  // that sign in.
  if (args_.resource != vocab::COMPLETION.name()) validate_environment(defaults_);

  if (!is_setup_) {
    auto env = args_.text(vocab::ENV.standardized_name());
    if (!env) {
      std::cout << "No --env parameter found. Using default: " << run_env_.env << "\n" << std::endl;
    } else {
      bool valid = false;
      for (const auto& v : defaults_.valid_envs) valid = valid || v == *env;
      Utils::stc_validate(valid, "Valid values are: " + render_list(defaults_.valid_envs) + ". Provided: " + *env);
      run_env_ = RunEnv(*env);
    }
  }
  assumable_role_ = find_assumable_role(run_env_, role_, is_setup_, profile_);

  auto resource = find_resource(args_.resource);
  auto command = typed_command(args_.resource, args_.command);
  if (!command) command = resource;
  context_.emplace(resource, command, run_env_, assumable_role_, args_);
  log::info("{}", context_->describe());
}

Role ZelkoCLI::get_role(bool prompt, const std::optional<std::string>& role_override, bool is_setup) const {
  if (!prompt) {
    if (role_override) {
      bool known = false;
      for (const auto& r : defaults_.assumable_roles) known = known || r.role_name() == *role_override;
      if (known || is_setup) return Role(*role_override);
      utils_->error_exit("Invalid role override provided of: " + *role_override +
                         ". You do not have permissions to assume this role. Contact your system administrator to "
                         "receive permissions then rerun `zelko --configure`.");
    }
    return defaults_.role.value_or(Role());
  }
  // The invocation record does not exist yet; the providers look only at the command.
  ZelkoSetup setup(typed_command(args_.resource, args_.command));
  std::vector<std::string> names;
  for (const auto& r : setup.get_assumable_roles(defaults_)) {
    if (std::find(names.begin(), names.end(), r.role_name()) == names.end()) names.push_back(r.role_name());
  }
  return Role(Input::select_role(names));
}

std::optional<AssumableRole> ZelkoCLI::find_assumable_role(const RunEnv& env, const Role& role, bool skip,
                                                           const std::optional<std::string>& profile) const {
  if (profile) return AssumableRole::from_profile(*profile);
  std::optional<AssumableRole> found;
  if (auto record = DefaultsStore::stc_get_defaults(skip, std::nullopt)) {
    for (const auto& r : record->assumable_roles)
      if (r.role_name() == role.role && r.run_env == env) found = r;  // the last match wins
  }
  if (!found && skip) return AssumableRole::default_from_role_env(role, env);
  return found;
}

CommandFactory& ZelkoCLI::factory() {
  if (!factory_) {
    factory_ = std::make_unique<CommandFactory>(*context_, DefaultsStore::stc_get_defaults(is_setup_, profile_));
  }
  return *factory_;
}

std::unique_ptr<Command> ZelkoCLI::get_command() { return factory().instance(); }

namespace {

void report_unexpected(const std::string& what) {
  std::cout << terminal_safe(what) << "\n\nUnable to log or report this exception. Please submit a Github issue to: "
            << ZELKO_GITHUB << std::endl;
}

// What escaped a command unexpectedly is logged, shown and, with the user's consent,
// reported. Returns the exit status.
int handle_unexpected(const std::string& command_line, const std::exception_ptr& error) {
  std::optional<ZelkoErrorReporter> reporter;
  std::string failure;
  try {
    auto defaults = DefaultsStore::stc_get_defaults(true, std::nullopt);
    if (!defaults) throw std::runtime_error("Your stored zelko defaults could not be read.");
    reporter.emplace(*defaults);
    reporter->log_error(command_line, error);
    // An unexpected error must not look like success to a pipeline, reported or not.
    return 1;
  } catch (const ExitRequest& e) {
    return e.status;
  } catch (const ZelkoValidationError& e) {
    failure = e.message();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = describe_error(std::current_exception());
  }
  // The error itself must not be lost when it could not be logged.
  if (!reporter || !reporter->shown()) std::cout << terminal_safe(describe_error(error)) << "\n\n";
  report_unexpected(failure);
  return 1;
}

// Prints the error line and gives the status it ends the run with.
int error_status(const std::string& message) {
  try {
    Utils::stc_error_exit(message);
  } catch (const ExitRequest& exit) {
    return exit.status;
  }
  return 1;
}

}  // namespace

std::string loggable_command_line(const std::vector<std::string>& argv) {
  const std::string option = "--" + vocab::VALUE.name();
  std::string out;
  bool value_next = false;
  for (const auto& a : argv) {
    const std::string shown = value_next ? std::string("****") : a.rfind(option + "=", 0) == 0 ? option + "=****" : a;
    out += (out.empty() ? "" : " ") + shown;
    value_next = a == option;
  }
  return out;
}

int run_main(int argc, char** argv) {
  // An interrupt ends the run with status 130 on a line of its own, with any terminal a prompt
  // changed put back first.
  install_interrupt_exit();
  // Colour codes are for a person at a terminal: output piped into a file or another program,
  // or a user who asked for none with NO_COLOR, gets plain text whatever the stored choice.
  allow_colour_output(terminal_wants_colour());
  try {
    Utils::stc_validate(os_login_name() != "root", "Hey! Stop trying to run zelko as root. That's bad!");
  } catch (const ExitRequest& e) {
    return e.status;
  }

  std::vector<std::string> argv_text(argv, argv + argc);
  if (!argv_text.empty()) UpgradeManager::set_invoked_as(argv_text.front());
  const std::string command_line = loggable_command_line(argv_text);

  try {
    // Before anything else reads or writes under ~/.zelko: it holds sessions and secrets, so
    // it must be the user's alone.
    ensure_private_directories(aws_client_lock_dir());
    ParsedArgs args = parse_args(argv_text);
    const CommandRow* typed = form_row(args);
    // A plan or a comparison asked for as json or csv is data for another program, whatever the
    // command's messages and questions are.
    const auto output = args.text(vocab::OUTPUT.standardized_name());
    const bool machine_output = typed && output && (*output == "json" || *output == "csv") &&
                                typed->resource == vocab::CONFIG &&
                                in_group({vocab::SYNC, vocab::PRUNE, vocab::PROMOTE, vocab::RESTORE, vocab::GENERATE,
                                          vocab::BUILD_CACHE, vocab::VALIDATE, vocab::DIFF},
                                         typed->command);
    if (typed && (typed->data_to_stdout || machine_output) && !args.flag(vocab::INFO.standardized_name())) {
      const bool credentials = *args.resource == vocab::IAM.name() && *args.command == vocab::CREDENTIAL_PROCESS.name();
      if (credentials) {
        // Set by the AWS CLI user to pick the profile that runs this command; zelko's own
        // profiles must not be resolved through it (nor call this command again).
        ::unsetenv("AWS_PROFILE");
        ::unsetenv("AWS_DEFAULT_PROFILE");
      }
      // A sign-in prompt of the credential process must reach the person even though the
      // AWS CLI captures both output streams: it goes to the terminal when there is one.
      reserve_stdout_for_data(credentials);
    }
    if (args.flag(vocab::DEBUG.standardized_name())) log::attach_stdout();
    ZelkoCLI cli(std::move(args));
    if (cli.context().has_optional_arguments(vocab::INFO)) {
      cli.factory().print_info();
    } else {
      cli.get_command()->execute();
    }
    return 0;
  } catch (const ExitRequest& e) {
    return e.status;
  } catch (const SignInError& e) {
    return report_sign_in_failure(e);
  } catch (const AssertionFailure& e) {
    return error_status(e.what());
  } catch (const LocalStateError& e) {
    // Not a fault of the program: the message tells the user what to put right.
    return error_status(e.what());
  } catch (...) {
    return handle_unexpected(command_line, std::current_exception());
  }
  return 1;
}

}  // namespace zelko
