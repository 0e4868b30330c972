#pragma once
// Where the observability API and the release archives live, and the JSON requests sent to
// the API. Every request goes through libcurl (the AWS layer's transport), so proxies and
// TLS verification behave as for every other call the tool makes.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "aws/http.hpp"

namespace zelko::obs {

// The build setting, unless ZELKO_OBS_API_BASE_URL names another address (tests, staging).
std::string obs_api_base_url();
// The build setting RELEASES_BASE_URL, unless ZELKO_RELEASES_BASE_URL names another address.
std::string releases_base_url();

// True only when the variable is set to exactly "true".
bool env_is_true(const char* name);
// The person asked for no telemetry at all: DO_NOT_TRACK (the cross-tool convention) set to
// anything but "", "0" or "false". Nothing is counted and no error report is offered.
bool do_not_track();

// POSTs the JSON body to a path of the observability API. Any HTTP status is an answer;
// failing to get one throws (aws::AwsConnectionError).
aws::HttpResponse post_json(const std::string& path, const nlohmann::ordered_json& body,
                            std::chrono::milliseconds timeout);
// GETs a path of the observability API.
aws::HttpResponse get(const std::string& path, std::chrono::milliseconds timeout);

}  // namespace zelko::obs
