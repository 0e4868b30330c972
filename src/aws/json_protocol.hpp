#pragma once
// The AWS JSON protocols (1.0 and 1.1): POST / with the operation in X-Amz-Target
// ("<prefix>.<Operation>"), a JSON document in and a JSON document out. Errors carry their
// code in "__type" (possibly "namespace#Code") or the x-amzn-ErrorType header.

#include <nlohmann/json.hpp>
#include <string>

#include "aws/client.hpp"

namespace zelko::aws {

class JsonServiceClient : public ServiceClient {
 public:
  JsonServiceClient(ClientConfig config, std::string target_prefix, std::string json_version);

  // One operation: gives the answer document, always a JSON object. An empty or unreadable
  // 2xx body counts as a lost answer (retried, then AwsResponseError); which members the
  // document must hold is the caller's to check (see require_member).
  // `idempotent` false: see ServiceClient::Call.
  nlohmann::json call(const std::string& operation, const nlohmann::json& input, bool idempotent = true) const;

 private:
  std::string target_prefix_;
  std::string content_type_;
};

AwsServiceError parse_json_error(const HttpResponse& response, const std::string& operation);

// Reading answer documents: absent members give the type's empty value.
namespace json_read {
// The member the caller relies on, of the JSON type `type` ("object", "array", "string",
// "number"); AwsResponseError naming the operation and the member when it is absent or of
// another type, so that a malformed answer is reported as such and never read as empty.
const nlohmann::json& require_member(const nlohmann::json& j, const char* key, const char* type,
                                     const std::string& operation);
std::string str(const nlohmann::json& j, const char* key);
long long integer(const nlohmann::json& j, const char* key);
bool boolean(const nlohmann::json& j, const char* key);
std::optional<std::string> optional_str(const nlohmann::json& j, const char* key);
// Epoch seconds (a JSON number, possibly fractional) or ISO-8601 text.
std::optional<Timestamp> timestamp(const nlohmann::json& j, const char* key);
std::vector<std::string> strings(const nlohmann::json& j, const char* key);
}  // namespace json_read

}  // namespace zelko::aws
