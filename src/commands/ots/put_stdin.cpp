// `zelko ots put --expires HOURS`: the form for scripts of `ots put`. Reads the secret from
// standard input, exactly as given, and prints only its id on standard output; the ready
// `zelko ots get` command for the recipient goes to standard error.
#include <iostream>
#include <iterator>

#include "commands/command.hpp"
#include "commands/command_env.hpp"
#include "commands/ots/put.hpp"
#include "commands/script_forms.hpp"
#include "io/data_output.hpp"
#include "util/program.hpp"

namespace zelko {

namespace {

using script_form::end;

class PutFromStdin final : public OTSCommand {
 public:
  explicit PutFromStdin(CommandEnv& env)
      : OTSCommand(vocab::OTS_PUT, env.ots_context()), args_(&env.context().args), ots_(&env.ots()) {}

  void execute() override {
    run_tracked([this] { run(); }, false);
  }

 private:
  void run() {
    if (!args_->positionals.empty()) end(script_form::USAGE, "the secret is read from standard input, not the command line.");
    const std::string answer = script_form::text_of(*args_, vocab::EXPIRES).value_or("");
    const auto hours = ots::parse_hours(answer);
    if (!hours) end(script_form::USAGE, "--expires takes a number of hours, such as 1 or 1.5.");
    if (const auto refusal = OTSService::refuse_hours(*hours)) end(script_form::USAGE, *refusal);
    const std::string secret = script_form::read_standard_input("The secret");
    if (secret.empty()) end(script_form::USAGE, "standard input held no secret; nothing was stored.");
    std::string id;
    script_form::guarded("the one-time secret", [&] { id = ots_->put_ots(secret, *hours); });
    write_data(id + "\n");
    std::cerr << "Stored; it expires in " << ots::format_hours(*hours)
              << " hours, or when read. The recipient runs: " << CLI_NAME << " ots get " << id << std::endl;
  }

  const ParsedArgs* args_;
  const OTSService* ots_;
};

}  // namespace

std::unique_ptr<Command> build_ots_put_stdin(CommandEnv& env) {
  env.sign_in();
  return std::make_unique<PutFromStdin>(env);
}

}  // namespace zelko
