#pragma once
// A line source that answers from a script and records every question, for the prompt tests.

#include <deque>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "io/line_source.hpp"
#include "support/capture.hpp"

namespace zelko::test {

struct Asked {
  enum Kind { Plain, Hidden, Editor };
  Kind kind = Plain;
  std::string prompt;                    // the prompt text, styling dropped
  std::optional<EditorRequest> request;  // editor lines only
};

class ScriptedSource final : public LineSource {
 public:
  // When the script runs out, input has ended.
  explicit ScriptedSource(std::vector<std::string> answers) : answers_(answers.begin(), answers.end()) {}

  std::optional<std::string> plain_line(const std::string& prompt) override {
    asked.push_back({Asked::Plain, prompt, std::nullopt});
    return next();
  }
  std::optional<std::string> hidden_line(const std::string& prompt) override {
    asked.push_back({Asked::Hidden, prompt, std::nullopt});
    return next();
  }
  std::optional<std::string> editor_line(const EditorRequest& request) override {
    asked.push_back({Asked::Editor, request.prompt.plain(), request});
    return next();
  }

  std::vector<Asked> asked;

 private:
  std::optional<std::string> next() {
    if (answers_.empty()) return std::nullopt;
    std::string a = answers_.front();
    answers_.pop_front();
    return a;
  }
  std::deque<std::string> answers_;
};


}  // namespace zelko::test
