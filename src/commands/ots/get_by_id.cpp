// `zelko ots get ID`: the form for scripts of `ots get`. Prints only the secret (then deleted).
#include "commands/command.hpp"
#include "commands/command_env.hpp"
#include "commands/script_forms.hpp"
#include "io/data_output.hpp"

namespace zelko {

namespace {

using script_form::end;

// Takes the id from the command line instead of a prompt. A malformed id and a missing secret end
// with different codes, USAGE and NOT_FOUND, so a script can tell them apart.
class GetById final : public OTSCommand {
 public:
  explicit GetById(CommandEnv& env)
      : OTSCommand(vocab::OTS_GET, env.ots_context()), args_(&env.context().args), ots_(&env.ots()) {}

  void execute() override {
    run_tracked([this] { run(); }, false);
  }

 private:
  void run() {
    const std::string id = script_form::exactly(*args_, 1, script_form::OTS_GET).front();
    if (!OTSService::split_secret_id(id)) end(script_form::USAGE, "Provided secret id is not a valid format.");
    // Declared outside the lambda so the result outlives the guarded call; still empty afterwards
    // means nothing was found.
    std::optional<std::string> value;
    script_form::guarded("the one-time secret", [&] { value = ots_->get_ots(id); });
    if (!value) {
      end(script_form::NOT_FOUND,
          "The value associated with the provided ID does not exist, has already been retrieved, or has expired.");
    }
    // A secret "abc" is written as four bytes, or as three with the no-newline flag, which keeps
    // the output identical to the secret.
    write_data(*value + (script_form::flag_of(*args_, vocab::NO_NEWLINE) ? "" : "\n"));
  }

  const ParsedArgs* args_;
  const OTSService* ots_;
};

}  // namespace

std::unique_ptr<Command> build_ots_get_by_id(CommandEnv& env) {
  env.sign_in();
  return std::make_unique<GetById>(env);
}

}  // namespace zelko
