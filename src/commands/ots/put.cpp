#include "commands/ots/put.hpp"

#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "io/input.hpp"
#include "io/utils.hpp"
#include "commands/command_env.hpp"
#include "commands/script_forms.hpp"

namespace zelko::ots {

std::optional<double> parse_hours(const std::string& text) {
  std::size_t digits = 0;
  std::size_t points = 0;
  for (char ch : text) {
    if (std::isdigit(static_cast<unsigned char>(ch)) != 0) ++digits;
    else if (ch == '.') ++points;
    else return std::nullopt;
  }
  if (digits == 0 || points > 1) return std::nullopt;
  return std::strtod(text.c_str(), nullptr);
}

std::string format_hours(double hours) {
  std::string text = fmt::format("{}", hours);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

Put::Put(CommandEnv& env)
    : OTSCommand(vocab::OTS_PUT, env.ots_context()), ots_(&env.ots()) {}

void Put::execute() {
  // Piped answers that run out mean a script: name the form made for it.
  const Input::ScopedScriptForm scripted(script_form::OTS_PUT);
  run_tracked([this] {
    // Read as passwords are: the secret must not stay on the screen or in its scroll-back.
    const std::string value = Input::hidden_input("Please input a value to share: ");
    const std::string answer = Input::input("Select # of hours before value auto-expires: ", std::nullopt, "1");
    const auto hours = parse_hours(answer);
    utils_.validate(hours.has_value(),
                    "You must provide a number of hours for when this secret should expire. No strings accepted.");
    const auto refusal = OTSService::refuse_hours(*hours);
    utils_.validate(!refusal, refusal.value_or(""));
    const std::string secret_id = ots_->put_ots(value, *hours);
    out_.print("\nTo share this secret, recipients will need the following");
    out_.print("\n[[Secret Id]] -> " + secret_id);
    // What the recipient runs, ready to paste; the web page hands over the same command.
    out_.print("[[Command]] -> zelko ots get " + secret_id);
    out_.success("\n\nValue successfully stored, it will expire in " + format_hours(*hours) +
                 " hours, or when retrieved.");
  });
}

}  // namespace zelko::ots

namespace zelko {

std::unique_ptr<Command> build_ots_put(CommandEnv& env) {
  env.sign_in();
  return std::make_unique<ots::Put>(env);
}

}  // namespace zelko
