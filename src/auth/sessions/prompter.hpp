#pragma once
// What a sign-in asks of the person and tells them. Providers take a prompter instead of
// reading the terminal, so a sign-in runs the same with a terminal, in tests (a scripted
// prompter) and wherever nobody can answer. A question that gets no answer raises
// SignInError of kind Cancelled.

#include <memory>
#include <optional>
#include <string>

namespace zelko {

class SignInPrompter {
 public:
  virtual ~SignInPrompter() = default;

  // The user name and password for the named identity provider; neither is ever empty.
  virtual std::string user(const std::string& provider) = 0;
  virtual std::string password(const std::string& provider) = 0;
  // A one-time code of the authenticator (with the occasional hint on how to skip typing it).
  virtual std::string mfa_code() = 0;
  // A line the person types, trimmed; asked again while it is blank.
  virtual std::string line(const std::string& question) = 0;
  // A line exactly as typed, which may be empty (Enter alone chooses a default or goes on).
  virtual std::string optional_line(const std::string& question) = 0;
  // A line typed without echo; nothing when input ended.
  virtual std::optional<std::string> hidden_line(const std::string& question) = 0;
  // A line for the person to read.
  virtual void say(const std::string& text) = 0;
  // A highlighted notice, and a warning.
  virtual void notify(const std::string& text) = 0;
  virtual void warn(const std::string& text) = 0;
};

// The terminal: the questions of the prompt code, in the run's colours.
std::shared_ptr<SignInPrompter> terminal_prompter();

}  // namespace zelko
