#pragma once
// What every service client shares: where to send, how to sign, how to retry. A client is
// a small value holding this configuration behind a shared pointer; its calls are const
// and safe from any number of threads at once.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "aws/credential_provider.hpp"
#include "aws/credentials.hpp"
#include "aws/endpoints.hpp"
#include "aws/errors.hpp"
#include "aws/http.hpp"
#include "aws/rate_limiter.hpp"
#include "aws/retry_policy.hpp"

namespace zelko::aws {

using Clock = std::function<Timestamp()>;

struct ClientConfig {
  Service service = Service::Ssm;
  Endpoint endpoint;
  std::optional<Credentials> credentials;  // absent: signed calls fail with AwsConfigError
  // When set, asked for the credentials of every call instead: temporary credentials are
  // renewed there before they expire, so a long run keeps working.
  std::shared_ptr<CredentialProvider> credential_provider;
  std::shared_ptr<HttpTransport> transport;
  // What a signed call without credentials says instead of the bare refusal (empty: that).
  std::string missing_credentials;
  RetryPolicy retry;
  std::shared_ptr<RetryQuota> quota;  // null: no quota
  // Adaptive retry mode: shared by every client of one service in a session. Null: no
  // client-side rate limit (standard mode).
  std::shared_ptr<AdaptiveRateLimiter> rate_limiter;
  Clock clock;                        // null: the system clock
};

// Turns an error answer into the service error (protocol specific).
using ErrorParser = std::function<AwsServiceError(const HttpResponse&, const std::string& operation)>;

class ServiceClient {
 public:
  explicit ServiceClient(ClientConfig config);
  const ClientConfig& config() const { return *config_; }

 protected:
  struct Call {
    std::string operation;
    std::string method = "POST";
    std::string path_suffix;  // added to the endpoint's path ("/token")
    std::string query;        // the query string of a GET, already encoded
    Headers headers;  // protocol headers; Host and signing headers are added here
    std::string body;
    bool sign = true;
    // False for a request that changes something anew each time it arrives (a write that
    // makes a new version): it is never sent on a reused connection.
    bool idempotent = true;
    // Looks at a 2xx answer: nothing when it is whole, else what is wrong with it (a body cut
    // short), which makes the answer count as lost. Null accepts every answer.
    std::function<std::optional<std::string>(const HttpResponse&)> check;
  };
  // Sends `call` to the endpoint with the retry policy; gives the 2xx answer or throws
  // AwsServiceError, AwsConnectionError (never reached the service), AwsAnswerLostError,
  // AwsResponseError (the answers kept coming damaged) or AwsConfigError. Inside the
  // connectivity retry (an open CallBudget) a failure to connect is left to it, and the
  // call runs within its deadline.
  HttpResponse perform(const Call& call, const ErrorParser& parse_error) const;

 private:
  std::shared_ptr<const ClientConfig> config_;
};

}  // namespace zelko::aws
