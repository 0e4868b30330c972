/*
 * Asks for a parameter's name, value, description, type and key, and stores the result. execute
 * starts put_param, which repeats until the user declines; each pass gets a name, looks up
 * defaults from the copy source and calls write, which asks for the rest. AWS errors caught in
 * write do not stop the loop. They set write_failed_, which execute turns into exit status 1 once
 * the loop is over, so one failed pass marks the whole run even if later ones succeed.
 */
#include "commands/config/put.hpp"

#include <iostream>

#include "commands/config/parameter_common.hpp"
#include "io/input.hpp"
#include "io/lexer.hpp"
#include "util/log.hpp"
#include "io/utils.hpp"
#include "commands/command_env.hpp"
#include "commands/script_forms.hpp"

namespace zelko {

namespace {

bool starts_with_file_prefix(const std::string& value) {
  const std::string prefix = Put::FILE_PREFIX;
  if (value.size() < prefix.size()) return false;
  // Only the value is lowered, so FILE_PREFIX itself has to be lower case to match. The cast is
  // needed because tolower is undefined for negative char values, which bytes outside ASCII can
  // give.
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(value[i])) != prefix[i]) return false;
  return true;
}

// /app/svc/db/host -> db/host: the name without its first two segments.
std::string plain_part(const std::string& name) {
  const auto first = name.find_first_not_of('/');
  if (first == std::string::npos) return {};
  std::string trimmed = name.substr(first, name.find_last_not_of('/') - first + 1);
  for (int dropped = 0; dropped < 2; ++dropped) {
    const auto slash = trimmed.find('/');
    // Fewer than three segments leave nothing: /app/svc becomes app/svc, then svc, and the second
    // search finds no slash.
    if (slash == std::string::npos) return {};
    trimmed.erase(0, slash + 1);
  }
  return trimmed;
}

}  // namespace

Put::Put(CommandEnv& env)
    : ConfigCommand(vocab::PUT, env.config_context()),
      ssm_(&env.ssm()),
      view_(&env.view()),
      get_(env),
      copy_from_(config_context_->args.text(vocab::COPY_FROM.standardized_name())) {}

void Put::execute() {
  // Piped answers that run out mean a script: name the form made for it.
  const Input::ScopedScriptForm scripted(script_form::CONFIG_PUT);
  run_tracked([this] { put_param(std::nullopt, true); });
  // Each failure was reported as it happened; scripts see them in the exit status.
  if (write_failed_) throw ExitRequest{1};
}

bool Put::parameter_is_existing_dir(const std::string& name) const {
  // The added slash keeps siblings apart: for /app/db, the known name /app/db/host counts and
  // /app/dbhost does not.
  const std::string below = name + "/";
  for (const auto& known : view_->get_config_names())
    if (known.find(below) != std::string::npos) return true;
  return false;
}

std::string Put::ask_name() const {
  // Empty colour codes mean uncoloured output, so the lexer is left out as well.
  const LineColouring colouring = c_.fg_bl.empty() ? LineColouring{} : LineColouring(&ZelLexer::render);
  while (true) {
    std::string name =
        Input::input("Please input a PS Name: ", view_->get_config_completer()->live(), std::nullopt, false, 0,
                     colouring);
    // A name no user may write ends the run rather than being asked again: piped answers
    // would otherwise shift, the value becoming the next name.
    refuse_back_end_name(utils_, name);
    // Only names typed here get the directory check; a key handed to put_param is not put through
    // it.
    if (!parameter_is_existing_dir(name)) return name;
    out_.warn("You attempted to store parameter named: " + name +
              ", but it already exists in ParameterStore as a directory: " + name + "/");
  }
}

ValueAndDescription Put::copy_source_defaults(const std::string& name) const {
  if (!copy_from_ || copy_from_->empty()) return {std::nullopt, std::nullopt};
  // With a copy source of /app/old, the name /app/svc/db/host takes its defaults from
  // /app/old/db/host.
  return get_.get_val_and_desc(*copy_from_ + "/" + plain_part(name));
}

std::string Put::ask_value(const std::string& name, const std::optional<std::string>& dflt, bool hidden) const {
  // An empty default is treated as none, so the notice about keeping the copied value appears only
  // when there is one.
  const auto prefilled = dflt && !dflt->empty() ? dflt : std::nullopt;
  const std::string prompt = "Please input a value for " + name + ": ";
  std::string value;
  if (hidden) {
    out_.notify(name + " is a secret: what you type is not shown." +
                (prefilled ? " Enter alone keeps the value being copied." : ""));
    value = Input::hidden_input(prompt, prefilled);
  } else {
    value = Input::input(prompt, std::nullopt, prefilled);
  }
  // The text after the prefix is taken as a path, and the content of that file replaces what was
  // typed.
  if (starts_with_file_prefix(value)) value = Utils::load_file(value.substr(std::string(FILE_PREFIX).size()));
  return value;
}

void Put::write(const std::string& name, const ValueAndDescription& copy_source) {
  const auto failed = [this](const std::exception& e) {
    write_failed_ = true;
    out_.error(std::string("Exception caught attempting to add config: ") + e.what());
  };
  const auto& [copy_value, copy_description] = copy_source;
  try {
    // The stored state is read before any question, so a service error from this read ends the
    // pass before the user has typed a value.
    const auto current = current_parameter(*ssm_, name);
    const bool secret = current && current->type == "SecureString";
    const std::string value = ask_value(name, copy_value, secret);
    // A description already stored wins over the copied one. For the value, only the copied one is
    // offered as a default, never the stored one.
    std::optional<std::string> dflt =
        current && !current->description.empty() ? std::optional<std::string>(current->description) : copy_description;
    if (dflt && dflt->empty()) dflt.reset();
    const std::string description = Input::input("Please input an optional description: ", std::nullopt, dflt, true);
    const TypeAndKey choice = choose_type_and_key(*view_, run_env_, out_, name, current);
    // An unchanged parameter is left alone, and write_failed_ stays as it was because this is not
    // a failure.
    if (classify_write(current, proposed_state(value, description, choice)) == WriteChange::none) {
      out_.notify(unchanged_write_notice(name));
      return;
    }
    ssm_->set_parameter(name, value, description, choice.type, choice.key_id);
    auto completer = view_->get_config_completer();
    // Reached only after the write succeeded, so later prompts complete the new name and never one
    // that was refused.
    if (!completer->contains(name)) completer->add_word(name);
  } catch (const aws::AwsServiceError& e) {
    write_failed_ = true;
    // The denial may come from any call in the try block, not only from the write itself.
    if (is_access_denied(e)) {
      out_.error("\n\nYou do not have permissions to add config values at the path: [[" + name + "]]");
      out_.warn("Your role of " + role_.role +
                " may add keys under the following namespaces: " + authorized_namespaces_text(*view_));
      out_.print("Error message: " + e.message());
    } else {
      out_.error(std::string("Exception caught attempting to add config: ") + e.what());
    }
  } catch (const aws::AwsAnswerLostError& e) {
    // The write was checked and is not stored.
    failed(e);
  } catch (const aws::AwsResponseError& e) {
    failed(e);
  } catch (const aws::AwsValidationError& e) {
    // A request Parameter Store would refuse (a description over its length, say): nothing was
    // sent, and the pass ends like any other refused write.
    failed(e);
  }
}

// A given key serves the first pass only. When loop is true the name is cleared after each pass,
// so later passes ask for one.
void Put::put_param(std::optional<std::string> key, bool loop, bool display_hints) {
  if (display_hints) {
    out_.print("[[Hint:]] To upload a file's contents, pass in `file:///path/to/your/file` in the value prompt.");
  }
  std::optional<std::string> name = std::move(key);
  while (true) {
    // ask_name makes the back-end check itself, so a name that was handed in needs it here.
    if (!name) name = ask_name();
    else refuse_back_end_name(utils_, *name);
    write(*name, copy_source_defaults(*name));
    std::cout << std::endl;
    // Without loop the function returns before the question is asked; with it, an empty answer
    // ends the loop.
    if (!loop || !plain_yes("\nAdd another? (y/N): ", false)) return;
    name.reset();
  }
}

std::unique_ptr<Command> build_config_put(CommandEnv& env) {
  env.open_config_services();
  return std::make_unique<Put>(env);
}

}  // namespace zelko
