#pragma once
// Helpers for the observability tests: a throw-away HOME with their switches at the defaults.

#include <optional>
#include <string>

#include "data/cache_manager.hpp"
#include "support/test_support.hpp"

namespace zelko::test {

// A fresh HOME with both switches of the observability code left at their defaults, and an
// observability API that no request can reach.
class ObsHome {
 public:
  ObsHome() { CacheManager::forget_memos(); }
  ~ObsHome() { CacheManager::forget_memos(); }
  const std::filesystem::path& dir() const { return home_.dir(); }

 private:
  TempHome home_;
  EnvScope metrics_{"ZELKO_DISABLE_METRICS", std::nullopt};
  EnvScope versions_{"ZELKO_DISABLE_VERSION_CHECK", std::nullopt};
  // Port 1 on loopback refuses at once, so a request that should not be made fails loudly.
  EnvScope api_{"ZELKO_OBS_API_BASE_URL", std::string("http://127.0.0.1:1")};
};

}  // namespace zelko::test
