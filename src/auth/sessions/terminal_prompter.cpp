// The sign-in prompter of the terminal: the shared questions of the prompt code. When they end
// the run (input ended, or a blank user name or password) they have already said why, so the
// sign-in is cancelled with nothing more to say.

#include <iostream>

#include "auth/sessions/prompter.hpp"
#include "auth/sessions/sign_in_error.hpp"
#include "io/color.hpp"
#include "io/input.hpp"
#include "io/utils.hpp"
#include "util/errors.hpp"

namespace zelko {

namespace {

template <typename Ask>
auto answered(Ask ask) -> decltype(ask()) {
  try {
    return ask();
  } catch (const ExitRequest& e) {
    throw SignInError(SignInFailure::Cancelled, "No answer was given.", SignInReport::AlreadySaid, e.status);
  }
}

class TerminalPrompter final : public SignInPrompter {
 public:

  std::string user(const std::string& provider) override {
    return answered([&] { return Input::get_user(provider); });
  }
  std::string password(const std::string& provider) override {
    return answered([&] { return Input::get_password(provider); });
  }
  std::string mfa_code() override {
    return answered([&] { return Input::get_mfa(true, colors_for()); });
  }
  std::string line(const std::string& question) override {
    return answered([&] { return Input::input(question); });
  }
  std::string optional_line(const std::string& question) override {
    return answered([&] { return Input::input(question, std::nullopt, std::nullopt, true); });
  }
  std::optional<std::string> hidden_line(const std::string& question) override {
    return Input::source().hidden_line(question);
  }
  void say(const std::string& text) override { std::cout << text << std::endl; }
  void notify(const std::string& text) override { Utils::stc_notify(text); }
  void warn(const std::string& text) override { Utils::stc_warn(text); }
};

}  // namespace

std::shared_ptr<SignInPrompter> terminal_prompter() { return std::make_shared<TerminalPrompter>(); }

}  // namespace zelko
