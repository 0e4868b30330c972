#pragma once
// One local JSON cache file: a map from key to {"cache", "last_write", "last_refresh"}.
// Values that are slow to fetch from AWS live here so that start-up stays fast.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace zelko {

inline constexpr const char* EMPTY_CACHE_STR = "CACHE_EMPTY";
inline constexpr std::int64_t DEFAULT_REFRESH_INTERVAL = 604800000;  // seven days, ms

class CacheManager {
 public:
  // The file is ~/.zelko/cache/other/<cache_name>-cache.json unless an override path is given.
  explicit CacheManager(const std::string& cache_name = "default",
                        std::optional<std::filesystem::path> override_path = std::nullopt);

  const std::filesystem::path& path() const { return path_; }

  // (last_write or 0, stored value or dflt)
  std::pair<std::int64_t, nlohmann::json> get(const std::string& key, nlohmann::json dflt = nullptr) const;
  nlohmann::json get_val(const std::string& key, nlohmann::json dflt = nullptr) const;
  std::int64_t last_refresh(const std::string& key) const;
  // Replaces the entry; failures are printed, never raised.
  void write(const std::string& key, const nlohmann::json& value) const;
  std::pair<std::int64_t, nlohmann::json> get_or_refresh(const std::string& key,
                                                         const std::function<nlohmann::json()>& refresher,
                                                         std::int64_t max_age = DEFAULT_REFRESH_INTERVAL) const;
  void wipe_cache() const;

 private:
  nlohmann::json read_map() const;
  void write_map(const nlohmann::json& map) const;
  void prime() const;
  // Runs op; when the file is not valid JSON, recreates it empty and runs op once more.
  template <typename F>
  auto repairing(F&& op) const;

  std::filesystem::path path_;
  std::filesystem::path lock_path_;
};

void write_empty_cache_file(const std::filesystem::path& path);

}  // namespace zelko
