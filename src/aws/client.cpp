#include "aws/client.hpp"

#include <charconv>

#include "aws/sigv4.hpp"
#include "util/log.hpp"

namespace zelko::aws {

namespace {

// DynamoDB checks its answers with a CRC32 of the body; a mismatch means the body was
// damaged on the way and the call is worth repeating.
bool crc_matches(const HttpResponse& r) {
  const auto expected = r.header("x-amz-crc32");
  if (!expected) return true;
  std::uint32_t value = 0;
  const auto* end = expected->data() + expected->size();
  const auto [p, ec] = std::from_chars(expected->data(), end, value);
  if (ec != std::errc{} || p != end) return true;
  return crc32(r.body) == value;
}

}  // namespace

ServiceClient::ServiceClient(ClientConfig config) : config_(std::make_shared<const ClientConfig>(std::move(config))) {
  if (!config_->transport) throw std::invalid_argument("a service client needs a transport");
  if (!parse_url(config_->endpoint.url)) throw AwsConfigError("Invalid endpoint: " + config_->endpoint.url);
}

HttpResponse ServiceClient::perform(const Call& call, const ErrorParser& parse_error) const {
  const ClientConfig& c = *config_;
  const std::string_view service = service_info(c.service).name;
  if (call.sign && (!c.credentials || !c.credentials->complete())) {
    throw AwsConfigError("Unable to locate credentials. You can configure credentials by running \"aws configure\".");
  }
  const Url url = *parse_url(c.endpoint.url);
  const std::string target = url.origin() + url.path + (url.query.empty() ? "" : "?" + url.query);
  const int max_attempts = std::max(1, c.retry.max_attempts);
  const auto take_quota = [&c](int amount) { return !c.quota || c.quota->acquire(amount); };
  int retry_cost = 0;  // quota held for the latest retry, paid back on success

  for (int attempt = 1;; ++attempt) {
    SignableRequest req;
    req.method = "POST";
    req.path = url.path;
    req.query = url.query;
    req.headers = call.headers;
    req.headers.emplace_back("Host", url.authority());
    req.body = call.body;
    if (call.sign) {
      // Signed afresh on every attempt: the date is part of the signature.
      SigningOptions opts{c.endpoint.signing_name, c.endpoint.signing_region,
                          c.clock ? c.clock() : std::chrono::system_clock::now()};
      sign_request(req, *c.credentials, opts);
    }
    const HttpRequest http{req.method, target, std::move(req.headers), std::move(req.body)};

    HttpResponse response;
    try {
      response = c.transport->send(http);
    } catch (const AwsConnectionError& e) {
      const int cost = e.timed_out() ? RetryQuota::TIMEOUT_RETRY_COST : RetryQuota::RETRY_COST;
      if (attempt < max_attempts && take_quota(cost)) {
        retry_cost = cost;
        const auto wait = c.retry.backoff(attempt);
        log::debug("aws {}.{}: attempt {} could not connect ({}); retrying in {} ms", service, call.operation,
                   attempt, e.detail(), wait.count());
        c.retry.wait(wait);
        continue;
      }
      throw;
    }

    if (response.status >= 200 && response.status < 300) {
      if (crc_matches(response)) {
        if (c.quota) c.quota->release(retry_cost > 0 ? retry_cost : RetryQuota::NO_RETRY_INCREMENT);
        return response;
      }
      if (attempt < max_attempts && take_quota(RetryQuota::RETRY_COST)) {
        retry_cost = RetryQuota::RETRY_COST;
        const auto wait = c.retry.backoff(attempt);
        log::debug("aws {}.{}: attempt {} answer failed its CRC32 check; retrying in {} ms", service,
                   call.operation, attempt, wait.count());
        c.retry.wait(wait);
        continue;
      }
      throw AwsResponseError("The answer to " + call.operation + " failed its CRC32 check");
    }

    AwsServiceError error = parse_error(response, call.operation);
    const bool retryable = is_throttling_code(error.code()) || is_transient_code(error.code()) ||
                           is_transient_status(response.status);
    if (retryable && attempt < max_attempts && take_quota(RetryQuota::RETRY_COST)) {
      retry_cost = RetryQuota::RETRY_COST;
      const auto wait = c.retry.backoff(attempt);
      log::debug("aws {}.{}: attempt {} failed with {} (HTTP {}); retrying in {} ms", service, call.operation,
                 attempt, error.code(), response.status, wait.count());
      c.retry.wait(wait);
      continue;
    }
    throw error;
  }
}

}  // namespace zelko::aws
