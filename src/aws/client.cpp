#include "aws/client.hpp"

#include <charconv>
#include <cstdio>

#include "aws/sigv4.hpp"
#include "util/log.hpp"
#include "util/retry.hpp"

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
  using std::chrono::milliseconds;
  const ClientConfig& c = *config_;
  const std::string_view service = service_info(c.service).name;
  std::optional<Credentials> credentials = c.credentials;
  if (call.sign && c.credential_provider) credentials = c.credential_provider->get();
  if (call.sign && (!credentials || !credentials->complete())) {
    if (!c.missing_credentials.empty()) throw AwsConfigError(c.missing_credentials);
    throw AwsConfigError("Unable to locate credentials. You can configure credentials by running \"aws configure\".");
  }
  Url url = *parse_url(c.endpoint.url);
  if (!call.path_suffix.empty()) {
    if (!url.path.empty() && url.path.back() == '/') url.path.pop_back();
    url.path += call.path_suffix;
  }
  if (!call.query.empty()) url.query = url.query.empty() ? call.query : url.query + "&" + call.query;
  const std::string target = url.origin() + url.path + (url.query.empty() ? "" : "?" + url.query);
  const int max_attempts = std::max(1, c.retry.max_attempts);
  const auto take_quota = [&c](int amount) { return !c.quota || c.quota->acquire(amount); };
  int retry_cost = 0;  // quota held for the latest retry, paid back on success

  // Inside the connectivity retry the call shares its deadline and its count of resent
  // requests; on its own it has both to itself.
  CallBudget own;
  CallBudget* const outer = CallBudget::current();
  CallBudget& budget = outer != nullptr ? *outer : own;
  budget.start(c.retry.total_budget);
  const auto started = CallBudget::Clock::now();

  int attempt = 1;
  // Waits before the next attempt when the policy, the quota and the deadline allow one.
  // A request that may have reached the service (`resend`) counts against the call as a whole.
  // With a rate limiter a throttled attempt does not use up the attempts: the limiter has
  // slowed every thread down by then, so the call keeps its place until its deadline instead
  // of failing a parallel job for want of patience.
  const auto try_again = [&](int cost, bool resend, std::string_view why, bool throttled = false) {
    if (attempt >= max_attempts && !(throttled && c.rate_limiter)) return false;
    if (resend && budget.answer_retries >= max_attempts - 1) return false;
    const milliseconds wait = c.retry.backoff(attempt);
    if (!budget.allows(wait) || !take_quota(cost)) return false;
    retry_cost = cost;
    if (resend) ++budget.answer_retries;
    log::debug("aws {}.{}: attempt {} {}; retrying in {} ms", service, call.operation, attempt, why, wait.count());
    c.retry.wait(wait);
    ++attempt;
    return true;
  };
  // What the final error adds, so the user sees that the policy was followed to its end.
  const auto gave_up = [&] {
    const auto spent = std::chrono::duration<double>(CallBudget::Clock::now() - started).count();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", spent);
    return "gave up after " + std::to_string(attempt) + (attempt == 1 ? " attempt" : " attempts") + " in " +
           seconds + " s";
  };
  const auto with_note = [](const std::string& detail, const std::string& note) {
    return detail.empty() ? note : detail + "; " + note;
  };

  for (;;) {
    SignableRequest req;
    req.method = call.method;
    req.path = url.path;
    req.query = url.query;
    req.headers = call.headers;
    req.headers.emplace_back("Host", url.authority());
    req.body = call.body;
    if (call.sign) {
      // Signed afresh on every attempt: the date is part of the signature.
      SigningOptions opts{c.endpoint.signing_name, c.endpoint.signing_region,
                          c.clock ? c.clock() : std::chrono::system_clock::now()};
      sign_request(req, *credentials, opts);
    }
    // No attempt outlives the call's deadline.
    const milliseconds left = std::max(budget.remaining(), milliseconds(1));
    const HttpRequest http{req.method,
                           target,
                           std::move(req.headers),
                           std::move(req.body),
                           std::min(c.retry.connect_timeout, left),
                           std::min(c.retry.attempt_timeout, left),
                           !call.idempotent};

    HttpResponse response;
    if (c.rate_limiter) c.rate_limiter->acquire();
    try {
      response = c.transport->send(http);
    } catch (const AwsConnectionError& e) {
      if (c.rate_limiter) c.rate_limiter->on_response(false);
      // The connectivity retry around the call tries again itself, with its notice.
      if (outer != nullptr) throw;
      const int cost = e.timed_out() ? RetryQuota::TIMEOUT_RETRY_COST : RetryQuota::RETRY_COST;
      if (try_again(cost, false, "could not connect (" + e.detail() + ")")) continue;
      throw AwsConnectionError(e.url(), with_note(e.detail(), gave_up()), e.curl_code(), e.timed_out());
    } catch (const AwsAnswerLostError& e) {
      if (c.rate_limiter) c.rate_limiter->on_response(false);
      const int cost = e.timed_out() ? RetryQuota::TIMEOUT_RETRY_COST : RetryQuota::RETRY_COST;
      if (try_again(cost, true, "lost its answer (" + e.detail() + ")")) continue;
      throw AwsAnswerLostError(e.url(), with_note(e.detail(), gave_up()), e.curl_code(), e.timed_out(),
                               call.operation);
    }

    if (response.status >= 200 && response.status < 300) {
      if (c.rate_limiter) c.rate_limiter->on_response(false);
      std::optional<std::string> damage;
      if (!crc_matches(response)) {
        damage = "failed its CRC32 check";
      } else if (call.check) {
        damage = call.check(response);
      }
      if (!damage) {
        if (c.quota) c.quota->release(retry_cost > 0 ? retry_cost : RetryQuota::NO_RETRY_INCREMENT);
        budget.finish();
        return response;
      }
      if (try_again(RetryQuota::RETRY_COST, true, "got an answer that " + *damage)) continue;
      throw AwsResponseError("The answer to " + call.operation + " " + *damage + " (" + gave_up() + ")");
    }

    AwsServiceError error = parse_error(response, call.operation);
    const bool throttled = is_throttling_code(error.code());
    if (c.rate_limiter) c.rate_limiter->on_response(throttled);
    const bool retryable = throttled || is_transient_code(error.code()) || is_transient_status(response.status);
    if (retryable && try_again(RetryQuota::RETRY_COST, false,
                               "failed with " + error.code() + " (HTTP " + std::to_string(response.status) + ")",
                               throttled)) {
      continue;
    }
    budget.finish();  // an answer, if an unwelcome one: the call is over
    // A failure the policy would have tried again says that it was, and how long for.
    if (retryable) {
      throw AwsServiceError(error.code(), error.message(), error.http_status(), error.request_id(), error.operation(),
                            gave_up());
    }
    throw error;
  }
}

}  // namespace zelko::aws
