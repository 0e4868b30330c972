#pragma once
// Helpers for the AWS layer tests: throw-away directories, an environment given as a map,
// and a scripted HTTP transport that records what was sent.

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "aws/config_files.hpp"
#include "aws/errors.hpp"
#include "aws/http.hpp"
#include "aws/session.hpp"
#include "support/temp_home.hpp"

namespace zelko::test {

using EnvMap = std::map<std::string, std::string>;

// An environment holding exactly `vars`; the shared files point into `home` unless the map
// names them, so the machine's own ~/.aws never leaks into a test; the instance metadata
// service is off unless the map says otherwise.
inline aws::EnvLookup env_of(EnvMap vars, const std::filesystem::path& home) {
  vars.try_emplace("HOME", home.string());
  // The end of the credential chain would ask the instance metadata service of the machine.
  vars.try_emplace("AWS_EC2_METADATA_DISABLED", "true");
  return [vars](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

// Answers requests from a script, in order, and keeps every request it was sent.
class ScriptedTransport : public aws::HttpTransport {
 public:
  using Step = std::function<aws::HttpResponse(const aws::HttpRequest&)>;

  void answer(int status, std::string body, aws::Headers headers = {}) {
    steps_.push_back([status, body = std::move(body), headers = std::move(headers)](const aws::HttpRequest&) {
      return aws::HttpResponse{status, headers, body};
    });
  }
  void fail_to_connect(bool timed_out = false) {
    steps_.push_back([timed_out](const aws::HttpRequest& r) -> aws::HttpResponse {
      throw aws::AwsConnectionError(r.url, timed_out ? "Operation timed out" : "Connection refused",
                                    timed_out ? 28 : 7, timed_out);
    });
  }
  void then(Step step) { steps_.push_back(std::move(step)); }

  aws::HttpResponse send(const aws::HttpRequest& request) override {
    Step step;
    {
      std::lock_guard g(lock_);
      requests.push_back(request);
      if (steps_.empty()) throw std::logic_error("the scripted transport was sent more requests than scripted");
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    return step(request);
  }

  std::size_t remaining() const { return steps_.size(); }
  std::vector<aws::HttpRequest> requests;

 private:
  std::mutex lock_;
  std::deque<Step> steps_;
};

inline std::string header_value(const aws::HttpRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (aws::iequals(k, name)) return v;
  }
  return {};
}

// A session on `transport` with fixed keys and region, a recording sleeper, fixed jitter,
// and an environment that holds nothing else.
struct TestSession {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::vector<std::chrono::milliseconds> waits;
  TempDir home;

  aws::Session make(aws::SessionOptions o = {}) {
    if (!o.credentials) o.credentials = aws::Credentials{"AKIDTEST", "secret", "", std::nullopt, ""};
    if (!o.region) o.region = "us-east-1";
    o.transport = transport;
    o.sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    if (!o.random) o.random = [] { return 0.5; };
    if (!o.env) o.env = env_of({}, home.path());
    return aws::Session(std::move(o));
  }
};

}  // namespace zelko::test
