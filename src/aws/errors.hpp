#pragma once
// The errors of the AWS layer. Callers tell four situations apart: the service answered
// with an error (AwsServiceError), the endpoint could not be reached (AwsConnectionError,
// which the connectivity retry recognises), the request went out but its answer was lost
// (AwsAnswerLostError: the service may have acted on it), the layer refused to send a malformed request
// (AwsValidationError), and the local setup is unusable (AwsConfigError: no region, no
// credentials, an unknown profile). An answer that cannot be read is an AwsResponseError.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "util/connection_error.hpp"

namespace zelko::aws {

class AwsServiceError : public std::runtime_error {
 public:
  // `note` is added to the text in brackets: what the retry policy did before giving up.
  AwsServiceError(std::string code, std::string message, int http_status, std::string request_id,
                  std::string operation, const std::string& note = {});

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

// Where and how an exchange failed without an answer.
class TransferFailure {
 public:
  TransferFailure(std::string url, std::string detail, int curl_code, bool timed_out)
      : url_(std::move(url)), detail_(std::move(detail)), curl_code_(curl_code), timed_out_(timed_out) {}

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

// The request never reached the service: the name did not resolve, the connection could not
// be opened (or not within the connect time-out), TLS could not be set up.
class AwsConnectionError : public EndpointConnectionError, public TransferFailure {
 public:
  AwsConnectionError(std::string url, std::string detail, int curl_code, bool timed_out);
};

// The request was sent (at least in part) but no whole answer came back: the connection broke,
// the answer did not come within the response time-out, or it was cut short. The service may
// have acted on the request, so this is no connectivity failure: it is retried only as the
// standard retry mode allows, and a write is checked before it is reported as failed.
class AwsAnswerLostError : public std::runtime_error, public TransferFailure {
 public:
  // `operation`, when known, is named in the text: a person needs to know which request of a
  // run was lost, not only where it went.
  AwsAnswerLostError(std::string url, std::string detail, int curl_code, bool timed_out,
                     const std::string& operation = {});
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

// A region that is not a region: the setting is broken in a way no credential source explains,
// so callers that turn credential problems into plain messages let this one pass.
class AwsRegionError : public AwsConfigError {
 public:
  using AwsConfigError::AwsConfigError;
};

// A successful HTTP answer whose body is not what the protocol promises.
class AwsResponseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a service error means to the program, decided by its code (and, for a denial, by
// whether the key of a SecureString is what was refused). The command line and the web
// interface's error mapping both act on this one answer.
enum class ServiceErrorKind {
  decryption_denied,  // the caller may read the parameter but may not use its KMS key
  access_denied,      // any other AccessDeniedException: no access to the parameter itself
  not_found,          // ParameterNotFound
  expired_token,      // ExpiredTokenException: the session is over
  other,
};

ServiceErrorKind classify(const AwsServiceError& e);

// Both denial tests are classify() seen from a caller that only needs a yes or no.
bool is_access_denied(const AwsServiceError& e);
// An access denial that comes from the parameter's KMS key, not from the parameter.
bool is_decryption_denied(const AwsServiceError& e);

// A run can fail for a reason outside the program: AWS answered with an error, the network
// lost an exchange, an answer came damaged or in the wrong shape, or the local AWS setup
// (the shared files, the credentials) cannot be used. Those are no program faults and are told
// in one line, without an error log or a report; this gives that line. Nothing for any other
// error: that one is a fault of the program itself.
std::optional<std::string> outside_failure_text(const std::exception_ptr& error);

}  // namespace zelko::aws
