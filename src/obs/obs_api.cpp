/*
 * Builds each request's address from the environment or the build settings, then passes it to a
 * shared curl transport with the caller's timeout and any CA bundle the environment names.
 */
#include "obs/obs_api.hpp"

#include <algorithm>
#include <cstdlib>

#include "build_settings.hpp"

namespace zelko::obs {

namespace {

// Trailing slashes go because callers append paths that begin with one: a base ending in "//" plus
// "/v1/log-error" joins with a single slash.
std::string setting(const char* variable, const char* built_in) {
  const char* v = std::getenv(variable);
  // A variable set to nothing counts as unset.
  std::string base = v != nullptr && *v != '\0' ? v : built_in;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

aws::HttpResponse send(aws::HttpRequest request, std::chrono::milliseconds timeout) {
  aws::HttpOptions options;
  // A short timeout also lowers the connect limit; a longer one leaves the default.
  options.connect_timeout = std::min(timeout, options.connect_timeout);
  options.request_timeout = timeout;
  options.ca_bundle = aws::ca_bundle_from_environment();
  return aws::CurlTransport::shared(options)->send(request);
}

}  // namespace

std::string obs_api_base_url() { return setting("ZELKO_OBS_API_BASE_URL", ZELKO_OBS_API_BASE_URL); }

std::string releases_base_url() { return setting("ZELKO_RELEASES_BASE_URL", RELEASES_BASE_URL); }

bool env_is_true(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string(v) == "true";
}

bool do_not_track() {
  const char* v = std::getenv("DO_NOT_TRACK");
  if (v == nullptr) return false;
  const std::string value(v);
  // The match is exact, so "False" or "no" still opts out.
  return !value.empty() && value != "0" && value != "false";
}

aws::HttpResponse post_json(const std::string& path, const nlohmann::ordered_json& body,
                            std::chrono::milliseconds timeout) {
  aws::HttpRequest request;
  request.method = "POST";
  request.url = obs_api_base_url() + path;
  request.headers = {{"Content-Type", "application/json"}};
  // dump() throws on invalid UTF-8, before anything is sent.
  request.body = body.dump();
  return send(std::move(request), timeout);
}

aws::HttpResponse get(const std::string& path, std::chrono::milliseconds timeout) {
  aws::HttpRequest request;
  request.method = "GET";
  request.url = obs_api_base_url() + path;
  return send(std::move(request), timeout);
}

}  // namespace zelko::obs
