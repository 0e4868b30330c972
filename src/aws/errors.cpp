#include "aws/errors.hpp"

#include <utility>

namespace zelko::aws {

namespace {

// Worded like the AWS CLI, which users already recognise.
std::string service_error_text(const std::string& code, const std::string& message, const std::string& operation,
                               const std::string& note) {
  std::string text = "An error occurred (" + code + ")";
  if (!operation.empty()) text += " when calling the " + operation + " operation";
  text += ": " + message;
  if (!note.empty()) text += " (" + note + ")";
  return text;
}

std::string connection_error_text(const std::string& url, const std::string& detail) {
  std::string text = "Could not connect to the endpoint URL: \"" + url + "\"";
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

std::string answer_lost_text(const std::string& url, const std::string& detail, bool timed_out,
                             const std::string& operation) {
  std::string text = timed_out ? "No answer in time from the endpoint URL: \"" + url + "\""
                               : "The answer from the endpoint URL: \"" + url + "\" was lost";
  if (!operation.empty()) text += " when calling the " + operation + " operation";
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace

AwsServiceError::AwsServiceError(std::string code, std::string message, int http_status, std::string request_id,
                                 std::string operation, const std::string& note)
    : std::runtime_error(service_error_text(code, message, operation, note)),
      code_(std::move(code)),
      message_(std::move(message)),
      http_status_(http_status),
      request_id_(std::move(request_id)),
      operation_(std::move(operation)) {}

// Bases are initialised in the order the class declares them. The text-building base has to stay
// first there, or it would read strings already moved into TransferFailure.
AwsConnectionError::AwsConnectionError(std::string url, std::string detail, int curl_code, bool timed_out)
    : EndpointConnectionError(connection_error_text(url, detail)),
      TransferFailure(std::move(url), std::move(detail), curl_code, timed_out) {}

AwsAnswerLostError::AwsAnswerLostError(std::string url, std::string detail, int curl_code, bool timed_out,
                                       const std::string& operation)
    : std::runtime_error(answer_lost_text(url, detail, timed_out, operation)),
      TransferFailure(std::move(url), std::move(detail), curl_code, timed_out) {}

ServiceErrorKind classify(const AwsServiceError& e) {
  const std::string& code = e.code();
  if (code == "AccessDeniedException") {
    // Parameter Store words a refused key in one of two ways: the KMS service's own status
    // ("(Service: AWSKMS; Status Code: 400; ...)") or a sentence about the ciphertext.
    const std::string& message = e.message();
    const bool key_refused = message.find("AWSKMS; Status Code: 400;") != std::string::npos ||
                             message.find("ciphertext") != std::string::npos;
    return key_refused ? ServiceErrorKind::decryption_denied : ServiceErrorKind::access_denied;
  }
  if (code == "ParameterNotFound") return ServiceErrorKind::not_found;
  if (code == "ExpiredTokenException") return ServiceErrorKind::expired_token;
  return ServiceErrorKind::other;
}

bool is_access_denied(const AwsServiceError& e) {
  const ServiceErrorKind kind = classify(e);
  return kind == ServiceErrorKind::access_denied || kind == ServiceErrorKind::decryption_denied;
}

bool is_decryption_denied(const AwsServiceError& e) { return classify(e) == ServiceErrorKind::decryption_denied; }

std::optional<std::string> outside_failure_text(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const AwsServiceError& e) {
    // The text names the operation and the code; a retried error carries what the retries did.
    return std::string("AWS answered with an error: ") + e.what();
  } catch (const AwsAnswerLostError& e) {
    return std::string("The network lost the request: ") + e.what();
  } catch (const AwsConnectionError& e) {
    return std::string("AWS could not be reached: ") + e.what() + ", retried with back off until the time allowed ran out";
  } catch (const EndpointConnectionError& e) {
    return std::string("AWS could not be reached: ") + e.what() + ", retried with back off until the time allowed ran out";
  } catch (const AwsResponseError& e) {
    return std::string("AWS sent an answer that cannot be used: ") + e.what();
  } catch (const AwsRegionError&) {
    // No credential source or file explains it: left to the handler of unplanned failures.
    return std::nullopt;
  } catch (const AwsConfigError& e) {
    return e.what();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zelko::aws
