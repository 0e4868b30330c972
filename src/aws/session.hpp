#pragma once
// A session: credentials, region and the settings of one profile, resolved once, from which
// service clients are made (SsmClient client(session)). Resolution follows the AWS SDKs:
//
//   profile      options.profile, AWS_PROFILE, AWS_DEFAULT_PROFILE, "default"
//   region       options.region, AWS_REGION, AWS_DEFAULT_REGION, the profile's `region`
//   credentials  options.credentials, else the standard chain (credential_chain.hpp): the
//                environment's keys and web identity (skipped when options.profile names
//                a profile), the profile (assumed roles, SSO, credential_process, static
//                keys), the container endpoint, the instance metadata service
//   endpoint     options.endpoint_url, AWS_ENDPOINT_URL_<SERVICE>, AWS_ENDPOINT_URL, the
//                profile's "services" section, the profile's `endpoint_url`, else the
//                standard endpoint (AWS_IGNORE_CONFIGURED_ENDPOINT_URLS or the profile's
//                ignore_configured_endpoint_urls turn the configured ones off)
//   retries      options.max_attempts, AWS_MAX_ATTEMPTS, the profile's `max_attempts`, 3
//   retry mode   options.retry_mode, AWS_RETRY_MODE, the profile's `retry_mode`, else
//                options.default_retry_mode (standard); "legacy" behaves as "standard",
//                "adaptive" adds a client-side rate limiter per service (rate_limiter.hpp)
//   time limits  per attempt: connect ZELKO_AWS_CONNECT_TIMEOUT, the profile's
//                `cli_connect_timeout`, 5 s; answer ZELKO_AWS_READ_TIMEOUT, the profile's
//                `cli_read_timeout`, 20 s; per call with its retries ZELKO_AWS_CALL_TIMEOUT,
//                60 s (all in seconds; 0 for a per-attempt limit leaves only the call's)
//   CA bundle    options.http->ca_bundle, AWS_CA_BUNDLE, the profile's `ca_bundle`
//
// Everything, the configured endpoints included, is read once when the session is made; a
// session is an immutable value, cheap to copy and safe to share between threads.

#include <memory>
#include <optional>
#include <string>

#include "aws/client.hpp"
#include "aws/config_files.hpp"
#include "aws/credential_chain.hpp"
#include "aws/credential_process.hpp"

namespace zelko::aws {

struct SessionOptions {
  std::optional<std::string> profile;
  std::optional<std::string> region;
  std::optional<Credentials> credentials;
  std::optional<std::string> endpoint_url;  // every service
  std::optional<int> max_attempts;
  std::optional<RetryMode> retry_mode;
  // The mode when neither the environment nor the profile names one.
  RetryMode default_retry_mode = RetryMode::Standard;
  SecondsClock rate_clock;    // the adaptive limiter's clock; null is the steady clock
  SecondsSleeper rate_sleep;  // the adaptive limiter's waits; null sleeps
  std::optional<HttpOptions> http;           // for the shared curl transport
  std::shared_ptr<HttpTransport> transport;  // replaces the curl transport entirely
  Sleeper sleep;                             // retry waits; null sleeps
  RandomSource random;                       // retry jitter; null is random
  Clock clock;                               // signing time; null is the system clock
  EnvLookup env;                             // null reads the process environment
  MfaCodeSource mfa_code;                    // asks for the code of a profile's mfa_serial
  std::shared_ptr<HttpTransport> metadata_transport;  // container and instance metadata
  std::chrono::milliseconds credential_process_timeout = CREDENTIAL_PROCESS_TIMEOUT;
};

class Session {
 public:
  // Resolves everything but temporary credentials; throws AwsConfigError for an unknown
  // explicitly named profile, partial credentials, a profile whose credential settings
  // cannot work (a source_profile loop, a missing source profile, incomplete SSO
  // settings), an invalid region or endpoint URL. Missing credentials or region fail later,
  // when a call needs them.
  explicit Session(SessionOptions options = {});

  const std::string& profile() const;
  const std::string& region() const;  // empty when none is configured
  // The current credentials: fetched from their source on first use (which may run STS, a
  // process or ask for an MFA code), renewed before they expire. AwsConfigError when the
  // configured source fails; nothing when no source has any.
  std::optional<Credentials> credentials() const;
  int max_attempts() const;
  RetryMode retry_mode() const;
  // The options of the curl transport (timeouts, CA bundle) as resolved.
  const HttpOptions& http_options() const;

  // Where `service` is reached; AwsConfigError without a region for a regional service.
  Endpoint endpoint(Service service) const;
  // Everything a client of `service` needs.
  ClientConfig client_config(Service service) const;

  // The same settings with other credentials (after AssumeRole) or another region.
  Session with_credentials(Credentials credentials) const;
  Session with_region(std::string region) const;

 private:
  struct State;
  explicit Session(std::shared_ptr<const State> state);
  static Endpoint endpoint_of(const State& s, Service service, const std::string& region);
  static ClientConfig config_for(const State& s, Service service, const std::string& region);
  std::shared_ptr<const State> state_;
};

}  // namespace zelko::aws
