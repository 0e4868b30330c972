#pragma once
// A transport that sends through the real curl transport and keeps the operation and body of
// every request, so a test can check how many calls an operation made and what they carried.

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/encoding.hpp"
#include "aws/http.hpp"
#include "aws/session.hpp"
#include "aws/ssm.hpp"
#include "integration/aws/moto.hpp"

namespace zelko::itest {

struct RecordedCall {
  std::string operation;  // e.g. "GetParameters"
  nlohmann::json body;
};

class RecordingTransport : public aws::HttpTransport {
 public:
  aws::HttpResponse send(const aws::HttpRequest& request) override {
    RecordedCall call;
    for (const auto& [k, v] : request.headers) {
      if (aws::iequals(k, "X-Amz-Target")) call.operation = v.substr(v.find('.') + 1);
    }
    call.body = nlohmann::json::parse(request.body, nullptr, false);
    {
      std::lock_guard g(lock_);
      calls_.push_back(std::move(call));
    }
    return inner_->send(request);
  }

  std::vector<RecordedCall> calls(const std::string& operation) const {
    std::lock_guard g(lock_);
    std::vector<RecordedCall> out;
    for (const auto& c : calls_)
      if (c.operation == operation) out.push_back(c);
    return out;
  }
  void clear() {
    std::lock_guard g(lock_);
    calls_.clear();
  }

 private:
  std::shared_ptr<aws::CurlTransport> inner_ = aws::CurlTransport::shared();
  mutable std::mutex lock_;
  std::vector<RecordedCall> calls_;
};

// A Parameter Store client on the emulator whose requests `recorder` sees.
inline aws::SsmClient recorded_ssm(const std::shared_ptr<RecordingTransport>& recorder) {
  aws::SessionOptions o;
  o.transport = recorder;
  return aws::SsmClient(aws::Session(o));
}

}  // namespace zelko::itest
