#include "commands/config/export.hpp"

#include "commands/command_env.hpp"
#include "io/data_output.hpp"
#include "io/utils.hpp"
#include "util/atomic_file.hpp"
#include "util/exit_request.hpp"
#include "util/text.hpp"
#include "util/value_error.hpp"

namespace zelko {

Export::Export(CommandEnv& env)
    : ConfigCommand(vocab::CONFIG_EXPORT, env.config_context()),
      source_(env.ssm(), env.view(), utils_) {}

void Export::execute() {
  run_tracked(
      [this] {
        const std::string name = config_context_->args.text(vocab::FORMAT.standardized_name()).value_or("dotenv");
        const auto format = parse_export_format(name);
        utils_.validate(format.has_value(),
                        "Unknown --format " + name + ". Choose one of: " + export_format_names() + ".");
        const EnvSet variables = source_.read(prefixes_of(*config_context_));
        // A dotenv file is sourced by shells and loaded into programs' environments: the same
        // names are refused as for `config exec`.
        if (*format == ExportFormat::Dotenv) {
          refuse_steering_variables(variables, *config_context_, utils_, "nothing was written.");
        }
        std::string text;
        try {
          text = render_export(*format, variables,
                               config_context_->args.flag(vocab::RAW_CELLS.standardized_name())
                                   ? SpreadsheetCells::Raw
                                   : SpreadsheetCells::Neutralised);
        } catch (const ValueError& e) {
          utils_.error_exit(e.what());
        }
        if (const auto& out = config_context_->out_file; out && !out->empty()) {
          // Decrypted secrets: the file is the user's alone, and appears whole or not at all.
          write_file_atomically(*out, text, 0600, /*force_mode=*/true);
        } else if (data_reaches_terminal()) {
          // A person reads it: nothing a parameter's writer put in a value may send the terminal
          // a command (a title, a screen clear, a clipboard write). JSON keeps being the same
          // document; the other formats show such characters as stand-ins. A file or a pipe
          // gets the bytes exactly.
          write_data(*format == ExportFormat::Json ? json_terminal_safe(text) : terminal_safe(text));
        } else {
          write_data(text);
        }
      },
      false);
}

std::unique_ptr<Command> build_config_export(CommandEnv& env) { return std::make_unique<Export>(env); }

}  // namespace zelko
