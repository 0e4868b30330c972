#pragma once
// The base of the web interface's API controllers: the request's environment and query
// parameters, the per-environment services, and the wrappers that turn a handler's result
// or failure into the HTTP answer the browser application expects.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/cli_defaults.hpp"
#include "svc/service_registry.hpp"
#include "web/response.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace zelko::web {

// Query parameters that were missing or could not be read.
class BadRequestParameters : public std::runtime_error {
 public:
  BadRequestParameters(const std::string& message, std::vector<std::string> names)
      : std::runtime_error(message), names_(std::move(names)) {}
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

using HttpHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct Route {
  std::string url_path;  // below the controller's prefix; may be empty
  HttpHandler fn;
  std::vector<std::string> methods;
};

class Controller {
 public:
  Controller(std::string prefix, ServiceRegistry& registry, CLIDefaults defaults);
  virtual ~Controller() = default;

  const std::string& prefix() const { return prefix_; }
  const std::vector<Route>& routes() const { return routes_; }

  // ---- the current request (set for the handler's thread while it runs) ----

  // From the "ActiveRole" (an assumable role as JSON) and "ActiveRegion" headers.
  GlobalEnvironment get_environment() const;
  // "null" and "undefined" count as absent. A required parameter without a default that is
  // absent or empty raises BadRequestParameters.
  std::optional<std::string> get_param(const std::string& name, bool required = true,
                                       const std::optional<std::string>& dflt = std::nullopt) const;
  // A whole number; ValueError for text that is not one.
  long long get_number(const std::string& name, bool required = true,
                       const std::optional<long long>& dflt = std::nullopt) const;
  std::optional<long long> get_optional_number(const std::string& name) const;
  // The request body as JSON; BadRequestParameters when it is not.
  nlohmann::json body() const;
  const httplib::Request& request() const;

  // ---- services of the request's environment ----
  std::shared_ptr<const ConfigService> config_svc(bool refresh = false) const;
  std::shared_ptr<const RBACLimitedConfigView> rbac_view(bool refresh = false) const;
  std::shared_ptr<const AuditService> audit_svc(bool refresh = false) const;
  std::shared_ptr<const UsageTrackingService> usage_svc(bool refresh = false) const;
  std::shared_ptr<const OTSService> ots_svc(bool refresh = false) const;

  // ---- wrappers ----

  // The envelope with error mapping; the handler gets `refresh` (true on its second call,
  // after AWS reported an expired token).
  HttpHandler build_response(std::function<ZelkoResponse(bool refresh)> handler) const;
  // The handler's JSON as it is: no envelope, no error mapping.
  HttpHandler return_json(std::function<nlohmann::json()> handler) const;
  // Adds "Expires" and "Cache-Control" for `seconds` to what `inner` answers, in place of the
  // server's "no-store". Only for answers that hold no value of a parameter: a browser keeps
  // what it caches on disk, after it is closed.
  static HttpHandler client_cache(long long seconds, HttpHandler inner);

  const CLIDefaults& defaults() const { return defaults_; }
  ServiceRegistry& registry() const { return *registry_; }

 protected:
  void add(std::string url_path, std::string method, HttpHandler fn);

 private:
  std::string prefix_;
  std::vector<Route> routes_;
  ServiceRegistry* registry_;
  CLIDefaults defaults_;
};

// "Sun, 03 Jan 2021 10:04:05 GMT"
std::string http_date(std::int64_t unix_seconds);

}  // namespace zelko::web
