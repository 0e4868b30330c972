#pragma once
// The errors of the AWS layer. Callers tell four situations apart: the service answered
// with an error (AwsServiceError), the endpoint could not be reached (AwsConnectionError,
// which the connectivity retry recognises), the layer refused to send a malformed request
// (AwsValidationError), and the local setup is unusable (AwsConfigError: no region, no
// credentials, an unknown profile). An answer that cannot be read is an AwsResponseError.

#include <stdexcept>
#include <string>

#include "util/errors.hpp"

namespace zelko::aws {

class AwsServiceError : public std::runtime_error {
 public:
  AwsServiceError(std::string code, std::string message, int http_status, std::string request_id,
                  std::string operation);

  // The AWS error code without any namespace, e.g. "ParameterNotFound".
  const std::string& code() const noexcept { return code_; }
  // The service's own message; may be empty.
  const std::string& message() const noexcept { return message_; }
  int http_status() const noexcept { return http_status_; }
  const std::string& request_id() const noexcept { return request_id_; }
  // The operation that failed, e.g. "GetParameter".
  const std::string& operation() const noexcept { return operation_; }

 private:
  std::string code_;
  std::string message_;
  int http_status_;
  std::string request_id_;
  std::string operation_;
};

// The endpoint could not be reached, the connection broke, or the answer did not arrive in time.
class AwsConnectionError : public EndpointConnectionError {
 public:
  AwsConnectionError(std::string url, std::string detail, int curl_code, bool timed_out);

  const std::string& url() const noexcept { return url_; }
  const std::string& detail() const noexcept { return detail_; }
  int curl_code() const noexcept { return curl_code_; }
  bool timed_out() const noexcept { return timed_out_; }

 private:
  std::string url_;
  std::string detail_;
  int curl_code_;
  bool timed_out_;
};

// A request the layer refuses to send: a required field is missing or a value is out of range.
class AwsValidationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The local configuration cannot be used: no region, no credentials, unknown profile,
// malformed endpoint address.
class AwsConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A successful HTTP answer whose body is not what the protocol promises.
class AwsResponseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelko::aws
