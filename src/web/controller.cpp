/*
 * Runs the controllers' handlers and turns what they return or throw into an HTTP answer. A
 * wrapper puts the request into a thread-local pointer for as long as the handler runs; the
 * accessors for headers, parameters, body and services read that pointer, so they work only on the
 * wrapper's thread and during that time. build_response gives an expired token one second try with
 * refreshed services, then maps known failures to envelopes and the rest to a plain 500.
 * return_json has neither step, and client_cache wraps a finished handler to add caching headers.
 */
#include "web/controller.hpp"

#include <httplib.h>

#include <charconv>
#include <ctime>

#include "auth/sessions/session_provider.hpp"
#include "aws/errors.hpp"
#include "util/validation_error.hpp"
#include "util/value_error.hpp"
#include "util/log.hpp"
#include "web/app.hpp"

namespace zelko::web {

namespace {

constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

// The request the current thread is answering; handlers take no request argument.
thread_local const httplib::Request* current_request = nullptr;

// The earlier pointer is put back rather than cleared, also when the handler throws, so that a
// wrapper run inside another leaves the outer one its request. The request is borrowed and must
// outlive the scope.
class RequestScope {
 public:
  explicit RequestScope(const httplib::Request& r) : previous_(current_request) { current_request = &r; }
  ~RequestScope() { current_request = previous_; }
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

 private:
  const httplib::Request* previous_;
};

void send_envelope(httplib::Response& res, const ZelkoResponse& r) {
  res.status = r.http_status();
  res.set_content(envelope(r).dump(), JSON_TYPE);
}

void send_server_error(httplib::Response& res, const std::string& what) {
  log::error("Request failed: {}", what);
  res.status = 500;
  res.set_content("Internal Server Error", "text/plain; charset=utf-8");
}

// The envelope for a failure of the kinds the browser application handles, or nothing.
std::optional<ZelkoResponse> mapped_failure(const std::exception_ptr& failure, bool mfa_enabled) {
  // Rethrowing lets the catch clauses sort the failure by type, tried from the top. An empty
  // result, for a service error of kind other or an unlisted type, makes build_response answer
  // 500.
  try {
    std::rethrow_exception(failure);
  } catch (const aws::AwsServiceError& e) {
    switch (aws::classify(e)) {
      case aws::ServiceErrorKind::decryption_denied:
        return ZelkoResponse::failure(ZelkoError::kms_denied());
      case aws::ServiceErrorKind::access_denied:
        return ZelkoResponse::failure(ZelkoError::param_access_denied());
      case aws::ServiceErrorKind::not_found:
        return ZelkoResponse::failure(ZelkoError::zel_missing());
      case aws::ServiceErrorKind::expired_token:
        return ZelkoResponse::failure(mfa_enabled ? ZelkoError::mfa_required() : ZelkoError::force_reauth());
      case aws::ServiceErrorKind::other:
        break;
    }
    return std::nullopt;
  } catch (const aws::AwsValidationError&) {
    return ZelkoResponse::failure(ZelkoError::zel_invalid());
  } catch (const CannotRetrieveMFAException&) {
    return ZelkoResponse::failure(ZelkoError::mfa_required());
  } catch (const InvalidCredentialsException&) {
    return ZelkoResponse::failure(ZelkoError::force_reauth());
  } catch (const BadRequestParameters& e) {
    return ZelkoResponse::failure(ZelkoError::bad_request_parameters(e.names()));
  } catch (const ValueError& e) {
    return ZelkoResponse::failure(ZelkoError::bad_request(e.what()));
  } catch (const ZelkoValidationError& e) {
    return ZelkoResponse::failure(ZelkoError::bad_request(e.message()));
  } catch (...) {
    return std::nullopt;
  }
}

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const ZelkoValidationError& e) {
    return e.message();
  } catch (const SignInError& e) {
    return std::string("sign-in ") + sign_in_failure_name(e.kind()) + ": " + e.message();
  } catch (...) {
    return "unknown error";
  }
}

bool is_expired_token(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const aws::AwsServiceError& e) {
    return aws::classify(e) == aws::ServiceErrorKind::expired_token;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string http_date(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  // gmtime_r fills a local struct, so threads answering at once do not share a buffer. The names
  // come from the tables because strftime would take them from the locale: 1609668245 gives
  // tm_wday 0, tm_mon 0 and tm_year 121, written as "Sun, 03 Jan 2021 10:04:05 GMT".
  gmtime_r(&t, &utc);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return out;
}

Controller::Controller(std::string prefix, ServiceRegistry& registry, CLIDefaults defaults)
    : prefix_(std::move(prefix)), registry_(&registry), defaults_(std::move(defaults)) {}

void Controller::add(std::string url_path, std::string method, HttpHandler fn) {
  routes_.push_back(Route{std::move(url_path), std::move(fn), {std::move(method)}});
}

const httplib::Request& Controller::request() const {
  // A task that a handler starts on another thread finds no request here, as the pointer is per
  // thread; pass it the environment and parameters instead.
  if (current_request == nullptr) throw std::logic_error("No request is being answered on this thread.");
  return *current_request;
}

GlobalEnvironment Controller::get_environment() const {
  const auto& req = request();
  if (!req.has_header("ActiveRole") || !req.has_header("ActiveRegion")) {
    throw std::runtime_error("The request names no environment (ActiveRole and ActiveRegion headers).");
  }
  const auto role = nlohmann::json::parse(req.get_header_value("ActiveRole")).get<AssumableRole>();
  return GlobalEnvironment{role, req.get_header_value("ActiveRegion")};
}

std::optional<std::string> Controller::get_param(const std::string& name, bool required,
                                                 const std::optional<std::string>& dflt) const {
  const auto& req = request();
  std::optional<std::string> value;
  if (req.has_param(name)) value = req.get_param_value(name);
  // Done before the required test, so name=null fails like no name at all. An empty value of an
  // optional parameter is kept: filter= yields an empty text and not the default. With required
  // set or a default given the result holds a value, which callers rely on when they dereference
  // it.
  if (value && (*value == "null" || *value == "undefined")) value.reset();
  if (required && !dflt && (!value || value->empty())) {
    throw BadRequestParameters("Expected query parameter missing: " + name + ", got value: " + value.value_or("None"),
                               {name});
  }
  return value ? value : dflt;
}

long long Controller::get_number(const std::string& name, bool required, const std::optional<long long>& dflt) const {
  // Absent text without a default throws even when required is false, since there is no number to
  // return; get_optional_number tests for presence first for that reason.
  const auto text = get_param(name, required && !dflt, std::nullopt);
  if (!text) {
    if (dflt) return *dflt;
    throw BadRequestParameters("Expected query parameter missing: " + name, {name});
  }
  long long out = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), out);
  // The whole text must be consumed: 15 passes, 15x stops early, and an empty text, a leading plus
  // or a number beyond long long set an error.
  if (ec != std::errc{} || end != text->data() + text->size()) {
    throw ValueError("invalid literal for int() with base 10: '" + *text + "'");
  }
  return out;
}

std::optional<long long> Controller::get_optional_number(const std::string& name) const {
  if (!get_param(name, false)) return std::nullopt;
  return get_number(name, false);
}

nlohmann::json Controller::body() const {
  // Parsing without exceptions gives a discarded value for bad JSON. Arrays and bare values are
  // refused too, so handlers may call contains() on the result with a key.
  auto parsed = nlohmann::json::parse(request().body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    throw BadRequestParameters("The request body is not a JSON object.", {"body"});
  }
  return parsed;
}

std::shared_ptr<const ConfigService> Controller::config_svc(bool refresh) const {
  return registry_->config_svc(get_environment(), refresh);
}
std::shared_ptr<const RBACLimitedConfigView> Controller::rbac_view(bool refresh) const {
  return registry_->rbac_view(get_environment(), refresh);
}
std::shared_ptr<const AuditService> Controller::audit_svc(bool refresh) const {
  return registry_->audit_svc(get_environment(), refresh);
}
std::shared_ptr<const UsageTrackingService> Controller::usage_svc(bool refresh) const {
  return registry_->usage_svc(get_environment(), refresh);
}
std::shared_ptr<const OTSService> Controller::ots_svc(bool refresh) const {
  return registry_->ots_svc(get_environment(), refresh);
}

HttpHandler Controller::build_response(std::function<ZelkoResponse(bool refresh)> handler) const {
  // The handler can run twice for one request, so what it does before an expired token is reported
  // must bear repeating. The captured this ties the result to the controller, which must outlive
  // it.
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    RequestScope scope(req);
    std::exception_ptr failure;
    try {
      send_envelope(res, handler(false));
      return;
    } catch (...) {
      failure = std::current_exception();
    }
    if (is_expired_token(failure)) {
      // New sessions may be all it takes; the browser never sees the first failure.
      try {
        send_envelope(res, handler(true));
        return;
      } catch (...) {
        failure = std::current_exception();
      }
    }
    // After a second try its failure has replaced the first and is the one mapped; another expired
    // token then asks the person to authenticate again.
    if (auto answer = mapped_failure(failure, defaults_.mfa_enabled)) {
      send_envelope(res, *answer);
    } else {
      send_server_error(res, describe(failure));
    }
  };
}

HttpHandler Controller::return_json(std::function<nlohmann::json()> handler) const {
  return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    RequestScope scope(req);
    try {
      const nlohmann::json result = handler();
      res.status = 200;
      // A string result is taken as finished JSON text and sent without quotes. Handlers use this
      // to keep the key order of an ordered_json, which the sorted nlohmann::json would lose.
      res.set_content(result.is_string() ? result.get<std::string>() : result.dump(), JSON_TYPE);
    } catch (...) {
      send_server_error(res, describe(std::current_exception()));
    }
  };
}

HttpHandler Controller::client_cache(long long seconds, HttpHandler inner) {
  return [seconds, inner = std::move(inner)](const httplib::Request& req, httplib::Response& res) {
    inner(req, res);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // set_header adds to a multimap and replaces nothing, so without the erase the answer could
    // carry two Cache-Control values.
    res.headers.erase("Cache-Control");
    res.set_header("Expires", http_date(now + seconds));
    res.set_header("Cache-Control", "public,max-age=" + std::to_string(seconds));
    // The answer is that of the environment the request names, to the key it carries: a kept
    // answer must not stand in for a request of another role, region or run at the same address.
    res.set_header("Vary", std::string(KEY_HEADER) + ", ActiveRole, ActiveRegion");
  };
}

}  // namespace zelko::web
