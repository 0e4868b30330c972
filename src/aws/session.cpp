/*
 * Resolves the settings of an AWS session once, in the constructor, into a State that is read-only
 * from then on and shared by pointer between copies of the session. For most settings the code's
 * options come first, then the environment, then the profile, then a default. Client
 * configurations are put together from that State on demand by config_for, both for callers and
 * for the credential chain's own requests. The with_ methods copy the State, change one thing and
 * wrap the copy, so the session they are called on keeps its settings. Copies still share what
 * State holds by pointer, such as the transport, the retry quota and the rate limiters, until
 * start_afresh replaces the last two.
 */
#include "aws/session.hpp"

#include <array>
#include <charconv>
#include <map>

#include "aws/errors.hpp"
#include "util/log.hpp"

namespace zelko::aws {

// Filled in while still private to one constructor or with_ method, then held as const. A plain
// copy duplicates the values but shares the objects behind the pointers.
struct Session::State {
  std::string profile;
  std::string region;
  std::shared_ptr<CredentialProvider> credentials;
  // Said when a signed call finds no credentials: where they were looked for.
  std::string missing_credentials;
  int max_attempts = 3;
  std::chrono::milliseconds connect_timeout = RetryPolicy::DEFAULT_CONNECT_TIMEOUT;
  std::chrono::milliseconds attempt_timeout = RetryPolicy::DEFAULT_ATTEMPT_TIMEOUT;
  std::chrono::milliseconds total_budget = RetryPolicy::DEFAULT_TOTAL_BUDGET;
  // The configured address of each service, fixed when the session is made.
  std::map<Service, std::string> endpoint_urls;
  HttpOptions http;
  std::shared_ptr<HttpTransport> transport;
  Sleeper sleep;
  RandomSource random;
  Clock clock;
  // One quota for all clients of the session: retries made by one client leave fewer for the
  // others.
  std::shared_ptr<RetryQuota> quota;
  RetryMode retry_mode = RetryMode::Standard;
  SecondsClock rate_clock;
  SecondsSleeper rate_sleep;
  // Adaptive mode: one limiter per service, shared by every client made from this session
  // (and its copies), since the service's quota is per identity and region.
  std::shared_ptr<std::map<Service, std::shared_ptr<AdaptiveRateLimiter>>> limiters;

  // Fresh limiters (and retry quota) for another identity or region.
  void start_afresh() {
    // Needs retry_mode, rate_clock and rate_sleep to be set already. It assigns new objects
    // instead of resetting the old ones, because the State this one was copied from may still be
    // using those. The limiter map is filled completely here and only looked up afterwards; in the
    // legacy and standard modes it stays empty, so clients get no limiter.
    quota = std::make_shared<RetryQuota>();
    limiters = std::make_shared<std::map<Service, std::shared_ptr<AdaptiveRateLimiter>>>();
    if (retry_mode != RetryMode::Adaptive) return;
    for (Service service : ALL_SERVICES) {
      (*limiters)[service] = std::make_shared<AdaptiveRateLimiter>(rate_clock, rate_sleep);
    }
  }
  // Drives both the limiters and the endpoint lookup in the constructor: a service missing here
  // would get no limiter, and its configured address would be ignored.
  static constexpr std::array<Service, 7> ALL_SERVICES{Service::Ssm, Service::Kms, Service::DynamoDb, Service::Sts,
                                                       Service::Iam, Service::Sso, Service::SsoOidc};
};

namespace {

// Only "true" counts, in any case and with blanks around it; an absent setting, "1" or "yes" reads
// as false.
bool truthy(const std::optional<std::string>& v) { return v && iequals(trim(*v), "true"); }

// The whole trimmed text must be a number of at least 1 that fits an int: " 4 " gives 4, while
// "3x" (the parse stops early), "0" and an overflowing number throw.
int parse_attempts(const std::string& text, const std::string& where) {
  int v = 0;
  const auto t = trim(text);
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc{} || p != t.data() + t.size() || v < 1) {
    throw AwsConfigError("Invalid max_attempts in " + where + ": " + text);
  }
  return v;
}

// A time in seconds ("2", "0.5"), as the AWS CLI's cli_*_timeout settings give it. Zero
// means no limit of its own (the call's budget still ends it).
std::optional<std::chrono::milliseconds> parse_seconds(const std::optional<std::string>& text,
                                                       const std::string& where) {
  if (!text) return std::nullopt;
  const std::string t(trim(*text));
  double seconds = -1;
  std::size_t used = 0;
  try {
    seconds = std::stod(t, &used);
  } catch (const std::exception&) {
    // Text that is no number, or one too large for a double, ends up in the same error as trailing
    // characters.
    used = 0;
  }
  // The comparison is negated so that NaN, which fails every comparison, is refused too. The upper
  // limit of one day also rules out infinity and keeps the conversion below in range: "0.5"
  // becomes 500 ms, "5s" throws.
  if (used == 0 || used != t.size() || !(seconds >= 0) || seconds > 86400) {
    throw AwsConfigError("Invalid " + where + ": " + *text + " (a number of seconds)");
  }
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

}  // namespace

// Worked out anew on each call, so a session made by with_region keeps its configured addresses
// but resolves them for the new region.
Endpoint Session::endpoint_of(const State& s, Service service, const std::string& region) {
  if (auto it = s.endpoint_urls.find(service); it != s.endpoint_urls.end()) {
    return configured_endpoint(service, it->second, region);
  }
  return standard_endpoint(service, region);
}

// Leaves credential_provider unset; client_config adds it. The credential chain uses this function
// directly, since its clients are what the provider obtains credentials with.
ClientConfig Session::config_for(const State& s, Service service, const std::string& region) {
  ClientConfig c;
  c.service = service;
  c.endpoint = endpoint_of(s, service, region);
  c.transport = s.transport;
  c.missing_credentials = s.missing_credentials;
  c.retry.max_attempts = s.max_attempts;
  c.retry.connect_timeout = s.connect_timeout;
  c.retry.attempt_timeout = s.attempt_timeout;
  c.retry.total_budget = s.total_budget;
  c.retry.sleep = s.sleep;
  c.retry.random = s.random;
  c.quota = s.quota;
  if (s.limiters) {
    if (auto it = s.limiters->find(service); it != s.limiters->end()) c.rate_limiter = it->second;
  }
  c.clock = s.clock;
  return c;
}


Session::Session(std::shared_ptr<const State> state) : state_(std::move(state)) {}

Session::Session(SessionOptions options) {
  auto s = std::make_shared<State>();
  const EnvLookup env = options.env ? options.env : process_environment();
  const auto files_ptr = std::make_shared<const SharedConfigFiles>(SharedConfigFiles::load(env));
  const SharedConfigFiles& files = *files_ptr;

  // A profile that was asked for, in code or by the environment, must exist. The fallback
  // "default" may be missing, so that a machine without config files can still work from other
  // sources.
  bool named = true;
  if (options.profile) {
    s->profile = *options.profile;
  } else if (auto p = env("AWS_PROFILE")) {
    s->profile = *p;
  } else if (auto dp = env("AWS_DEFAULT_PROFILE")) {
    s->profile = *dp;
  } else {
    s->profile = "default";
    named = false;
  }
  if (named && !files.has_profile(s->profile)) {
    throw AwsConfigError("The config profile (" + s->profile + ") could not be found in " +
                         SharedConfigFiles::config_path(env).string() + " or " +
                         SharedConfigFiles::credentials_path(env).string() + ". Add it (`aws configure --profile " +
                         s->profile + "`), or set up zelko again (`zelko --configure`).");
  }
  const IniSection* config = files.config_profile(s->profile);

  if (options.region) {
    s->region = *options.region;
  } else if (auto r = env("AWS_REGION")) {
    s->region = *r;
  } else if (auto dr = env("AWS_DEFAULT_REGION")) {
    s->region = *dr;
  } else {
    // An empty region is accepted here and skips the format check below.
    s->region = setting(config, "region").value_or("");
  }
  if (!s->region.empty() && !valid_region(s->region)) {
    throw AwsRegionError("Provided region_name '" + s->region + "' doesn't match a supported format.");
  }

  if (options.max_attempts) {
    if (*options.max_attempts < 1) throw AwsConfigError("max_attempts must be at least 1");
    s->max_attempts = *options.max_attempts;
  } else if (auto a = env("AWS_MAX_ATTEMPTS")) {
    s->max_attempts = parse_attempts(*a, "AWS_MAX_ATTEMPTS");
  } else if (auto pa = setting(config, "max_attempts")) {
    s->max_attempts = parse_attempts(*pa, "profile " + s->profile);
  }

  if (options.retry_mode) {
    s->retry_mode = *options.retry_mode;
  } else if (auto m = env("AWS_RETRY_MODE")) {
    s->retry_mode = parse_retry_mode(*m, "AWS_RETRY_MODE");
  } else if (auto pm = setting(config, "retry_mode")) {
    s->retry_mode = parse_retry_mode(*pm, "profile " + s->profile);
  } else {
    s->retry_mode = options.default_retry_mode;
  }

  // Time limits: each attempt's connect and answer time-outs (the AWS CLI's profile settings,
  // or ours in the environment) and the budget of a whole call with its retries.
  const auto no_limit_is_budget = [](std::chrono::milliseconds d, std::chrono::milliseconds budget) {
    // Zero becomes the whole budget, and a longer limit is cut to it: with a budget of 60 s, 0 and
    // 90 s both give 60 s, while 5 s stays.
    return d.count() == 0 ? budget : std::min(d, budget);
  };
  if (auto b = parse_seconds(env("ZELKO_AWS_CALL_TIMEOUT"), "ZELKO_AWS_CALL_TIMEOUT")) {
    // Zero means "no limit" only for the per-attempt settings; a budget of zero would pull both of
    // them down to zero as well.
    if (b->count() == 0) throw AwsConfigError("ZELKO_AWS_CALL_TIMEOUT must be more than 0");
    s->total_budget = *b;
  }
  if (auto ct = parse_seconds(env("ZELKO_AWS_CONNECT_TIMEOUT"), "ZELKO_AWS_CONNECT_TIMEOUT")) {
    s->connect_timeout = *ct;
  } else if (auto pct = parse_seconds(setting(config, "cli_connect_timeout"), "cli_connect_timeout")) {
    s->connect_timeout = *pct;
  }
  if (auto rt = parse_seconds(env("ZELKO_AWS_READ_TIMEOUT"), "ZELKO_AWS_READ_TIMEOUT")) {
    s->attempt_timeout = *rt;
  } else if (auto prt = parse_seconds(setting(config, "cli_read_timeout"), "cli_read_timeout")) {
    s->attempt_timeout = *prt;
  }
  // Done once all three values are final, so that a short budget also lowers the defaults: a
  // budget of 3 s cuts the default connect limit of 5 s to 3 s.
  s->connect_timeout = no_limit_is_budget(s->connect_timeout, s->total_budget);
  s->attempt_timeout = no_limit_is_budget(s->attempt_timeout, s->total_budget);

  const bool ignore_configured = truthy(env("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS")) ||
                                 truthy(setting(config, "ignore_configured_endpoint_urls"));
  for (Service service : State::ALL_SERVICES) {
    const auto& info = service_info(service);
    std::optional<std::string> url = options.endpoint_url;
    // An address given in code is used for every service, even when configured ones are to be
    // ignored. Otherwise the environment goes before the profile as a whole: a general
    // AWS_ENDPOINT_URL wins over the profile's address for one particular service.
    if (!url && !ignore_configured) {
      url = env("AWS_ENDPOINT_URL_" + std::string(info.env_suffix));
      if (!url) url = env("AWS_ENDPOINT_URL");
      if (!url) {
        if (auto services = setting(config, "services")) {
          url = setting(files.services_section(*services), std::string(info.name) + ".endpoint_url");
        }
      }
      if (!url) url = setting(config, "endpoint_url");
    }
    if (url) s->endpoint_urls[service] = *url;
  }

  s->http = options.http.value_or(HttpOptions{});
  if (s->http.ca_bundle.empty()) {
    if (auto b = env("AWS_CA_BUNDLE")) {
      s->http.ca_bundle = expand_home(*b, env).string();
    } else if (auto pb = setting(config, "ca_bundle")) {
      s->http.ca_bundle = expand_home(*pb, env).string();
    }
  }
  // With a transport given in the options, the HTTP options resolved above do not reach it; they
  // are then only reported by http_options().
  s->transport = options.transport ? options.transport : CurlTransport::shared(s->http);
  s->sleep = std::move(options.sleep);
  s->random = std::move(options.random);
  s->clock = std::move(options.clock);
  s->rate_clock = std::move(options.rate_clock);
  s->rate_sleep = std::move(options.rate_sleep);
  // Must come after the retry mode and the limiter's clock and sleeper are set, and before the
  // snapshot below, so that the chain's requests draw on the same quota and limiters as the
  // session's clients.
  s->start_afresh();

  if (options.credentials) {
    Credentials c = *options.credentials;
    if (c.source.empty()) c.source = "explicit";
    s->credentials = CredentialProvider::fixed(std::move(c));
  } else {
    ChainSettings chain;
    chain.env = env;
    chain.files = files_ptr;
    chain.region = s->region;
    // STS and SSO are reached with this session's endpoints, transport and retries.
    const auto snapshot = std::make_shared<const State>(*s);
    // Captures a copy of the State taken before credentials was set. Capturing the session's own
    // State would let the provider and the State keep each other alive.
    chain.clients = [snapshot](Service service, const std::string& region) {
      return config_for(*snapshot, service, region);
    };
    chain.mfa_code = std::move(options.mfa_code);
    chain.metadata = options.metadata_transport;
    chain.process_timeout = options.credential_process_timeout;
    chain.now = s->clock;
    // A profile named in code outranks the environment's keys, as in the SDKs.
    s->credentials = credential_chain(chain, s->profile, options.profile.has_value());
    s->missing_credentials = "Unable to locate credentials for the profile (" + s->profile + "): neither " +
                             SharedConfigFiles::credentials_path(env).string() + " nor " +
                             SharedConfigFiles::config_path(env).string() +
                             " holds its aws_access_key_id and aws_secret_access_key, nor any other way to get them. "
                             "Add them (`aws configure --profile " + s->profile + "`) or sign in again.";
  }

  // Credentials from the chain are not looked up for this message, as that could already call STS,
  // run a process or ask for an MFA code.
  log::debug("aws session: profile {}, region {}, {}", s->profile, s->region.empty() ? "(none)" : s->region,
             options.credentials ? options.credentials->describe() : std::string("credentials from the chain"));
  state_ = std::move(s);
}

const std::string& Session::profile() const { return state_->profile; }
const std::string& Session::region() const { return state_->region; }
// Asks the provider each time, so renewed credentials are seen although the State itself does not
// change.
std::optional<Credentials> Session::credentials() const { return state_->credentials->get(); }
int Session::max_attempts() const { return state_->max_attempts; }
RetryMode Session::retry_mode() const { return state_->retry_mode; }
const HttpOptions& Session::http_options() const { return state_->http; }

Endpoint Session::endpoint(Service service) const { return endpoint_of(*state_, service, state_->region); }

ClientConfig Session::client_config(Service service) const {
  ClientConfig c = config_for(*state_, service, state_->region);
  c.credential_provider = state_->credentials;
  return c;
}


// Region, endpoints, transport and retry settings carry over. The quota and limiters are always
// replaced, as what was learnt about one identity's throttling does not hold for another.
Session Session::with_credentials(Credentials credentials) const {
  auto s = std::make_shared<State>(*state_);
  if (credentials.source.empty()) credentials.source = "explicit";
  s->credentials = CredentialProvider::fixed(std::move(credentials));
  s->start_afresh();
  return Session(std::move(s));
}

// The credential provider is carried over as it is: a chain keeps the region and client settings
// of the session it was made for.
Session Session::with_region(std::string region) const {
  if (!region.empty() && !valid_region(region)) {
    throw AwsRegionError("Provided region_name '" + region + "' doesn't match a supported format.");
  }
  auto s = std::make_shared<State>(*state_);
  s->region = std::move(region);
  // Asking for the region already in use keeps the shared quota and limiters, so the rate learnt
  // so far is not lost.
  if (s->region != state_->region) s->start_afresh();
  return Session(std::move(s));
}

}  // namespace zelko::aws
