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
#include "support/env_scope.hpp"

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

}  // namespace zelko::test
