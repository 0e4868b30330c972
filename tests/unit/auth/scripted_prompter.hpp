#pragma once
// A sign-in prompter that answers from a script and records what it was asked and told, and a
// helper that gives the sign-in failure a call ends with.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/sessions/prompter.hpp"
#include "auth/sessions/sign_in_error.hpp"

namespace zelko::test {

class ScriptedPrompter final : public SignInPrompter {
 public:
  // When the script runs out, the question is cancelled.
  explicit ScriptedPrompter(std::vector<std::string> answers = {}) : answers_(answers.begin(), answers.end()) {}

  std::string user(const std::string& provider) override { return next("user " + provider); }
  std::string password(const std::string& provider) override { return next("password " + provider); }
  std::string mfa_code() override { return next("mfa code"); }
  std::string line(const std::string& question) override { return next(question); }
  std::string optional_line(const std::string& question) override { return next(question); }
  std::optional<std::string> hidden_line(const std::string& question) override {
    std::lock_guard lock(lock_);
    asked.push_back(question);
    if (answers_.empty()) return std::nullopt;
    return take();
  }
  void say(const std::string& text) override {
    std::lock_guard lock(lock_);
    told.push_back(text);
  }
  void notify(const std::string& text) override { say(text); }
  void warn(const std::string& text) override { say(text); }

  std::vector<std::string> asked;
  std::vector<std::string> told;

 private:
  std::string next(const std::string& question) {
    std::lock_guard lock(lock_);
    asked.push_back(question);
    if (answers_.empty()) {
      throw SignInError(SignInFailure::Cancelled, "No answer was given.", SignInReport::AlreadySaid);
    }
    return take();
  }
  std::string take() {
    std::string a = answers_.front();
    answers_.pop_front();
    return a;
  }
  std::mutex lock_;
  std::deque<std::string> answers_;
};

// The sign-in failure `f` ends with; nothing when it returns.
template <typename F>
std::optional<SignInError> sign_in_failure_of(F&& f) {
  try {
    f();
  } catch (const SignInError& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace zelko::test
