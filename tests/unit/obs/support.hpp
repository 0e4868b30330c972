#pragma once
// Helpers for the observability tests: a variable set for one test, and a throw-away HOME.

#include <cstdlib>
#include <optional>
#include <string>

#include "data/cache_manager.hpp"
#include "unit/util/test_support.hpp"

namespace zelko::test {

// Sets (or, with no value, removes) an environment variable and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh HOME with both switches of the observability code left at their defaults, and an
// observability API that no request can reach.
class ObsHome {
 public:
  ObsHome() { CacheManager::forget_memos(); }
  ~ObsHome() { CacheManager::forget_memos(); }
  const std::filesystem::path& dir() const { return home_.dir(); }

 private:
  TempHome home_;
  ScopedEnv metrics_{"ZELKO_DISABLE_METRICS", std::nullopt};
  ScopedEnv versions_{"ZELKO_DISABLE_VERSION_CHECK", std::nullopt};
  // Port 1 on loopback refuses at once, so a request that should not be made fails loudly.
  ScopedEnv api_{"ZELKO_OBS_API_BASE_URL", std::string("http://127.0.0.1:1")};
};

}  // namespace zelko::test
