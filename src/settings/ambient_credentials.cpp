#include "settings/ambient_credentials.hpp"

#include <atomic>
#include <fstream>

namespace zelko {

namespace {

std::atomic<bool> ambient{false};

// The instance metadata service is asked only on a machine that says it is an EC2 instance:
// anywhere else the question would wait for a time-out before every not-configured message.
bool looks_like_ec2(const aws::EnvLookup& env) {
  const auto disabled = env("AWS_EC2_METADATA_DISABLED");
  if (disabled && (*disabled == "true" || *disabled == "TRUE" || *disabled == "True")) return false;
  for (const char* path : {"/sys/devices/virtual/dmi/id/board_vendor", "/sys/devices/virtual/dmi/id/sys_vendor"}) {
    std::ifstream in(path);
    std::string vendor;
    if (in && std::getline(in, vendor) && vendor.rfind("Amazon EC2", 0) == 0) return true;
  }
  std::ifstream uuid("/sys/hypervisor/uuid");
  std::string text;
  return uuid && std::getline(uuid, text) && text.rfind("ec2", 0) == 0;
}

}  // namespace

std::optional<std::string> ambient_aws_profile(const aws::EnvLookup& env) {
  if (auto p = env("AWS_PROFILE")) return p;
  if (auto p = env("AWS_DEFAULT_PROFILE")) return p;
  const bool sourced = env("AWS_ACCESS_KEY_ID") || env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI") ||
                       env("AWS_CONTAINER_CREDENTIALS_FULL_URI") || env("AWS_WEB_IDENTITY_TOKEN_FILE");
  if (sourced) return std::string("default");
  try {
    if (aws::SharedConfigFiles::load(env).has_profile("default")) return std::string("default");
  } catch (const std::exception&) {
    // Unreadable files are no credentials; the not-configured message says what to do.
  }
  if (looks_like_ec2(env)) return std::string("default");
  return std::nullopt;
}

void serve_ambient_credentials() { ambient = true; }

bool serving_ambient_credentials() { return ambient; }

}  // namespace zelko
