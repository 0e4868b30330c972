#pragma once
// What the sign-in clients' tests share: a transport that answers from a script and keeps every
// request, and variables (HOME among them) set for one test and put back after it.

#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "aws/http.hpp"

namespace zelko::test {

class ScriptedHttp : public aws::HttpTransport {
 public:
  void answer(int status, std::string body, aws::Headers headers = {}) {
    answers.push_back({status, std::move(headers), std::move(body)});
  }
  aws::HttpResponse send(const aws::HttpRequest& request) override {
    sent.push_back(request);
    if (answers.empty()) throw std::runtime_error("unexpected request to " + request.url);
    auto a = answers.front();
    answers.pop_front();
    return a;
  }

  std::deque<aws::HttpResponse> answers;
  std::vector<aws::HttpRequest> sent;
};

// Remembers the variables, lets the test change them, and restores them on destruction.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& name : names_) {
      if (const char* v = std::getenv(name.c_str())) saved_[name] = v;
    }
  }
  ~ScopedEnv() {
    for (const auto& name : names_) {
      if (const auto it = saved_.find(name); it != saved_.end()) {
        ::setenv(name.c_str(), it->second.c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::string> names_;
  std::map<std::string, std::string> saved_;
};

}  // namespace zelko::test
