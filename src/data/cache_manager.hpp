#pragma once
// One local JSON cache file: a map from key to {"cache", "last_write", "last_refresh"}.
// Values that are slow to fetch from AWS live here so that start-up stays fast. With a
// cipher the file holds one token instead of the JSON text (the session caches).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "util/cipher.hpp"

namespace zelko {

inline constexpr const char* EMPTY_CACHE_STR = "CACHE_EMPTY";
inline constexpr std::int64_t DEFAULT_REFRESH_INTERVAL = 604800000;  // seven days, ms

// One key's entry as stored: its value and when it was last written and last fully refreshed.
struct CacheEntry {
  nlohmann::json value;
  std::int64_t last_write = 0;
  std::int64_t last_refresh = 0;
};

// What happens to a file whose content cannot be read (not JSON, not a map of entries, or,
// with a cipher, not decryptable). Plain caches of values fetched from AWS are simply made
// anew. A file that holds what cannot be fetched again, such as the user's defaults, is never
// deleted: it is moved aside ("<file>.damaged-<time>", owner-only) with a notice that says
// where it went and `advice`, and then reads as empty. Encrypted caches are always moved aside.
struct DamagedFileHandling {
  bool move_aside = false;
  std::string advice = "zelko will make it anew.";
};

class CacheManager {
 public:
  // The file is ~/.zelko/cache/other/<cache_name>-cache.json unless an override path is given.
  // Throws LocalStateError when its directory cannot be made private.
  explicit CacheManager(const std::string& cache_name = "default",
                        std::optional<std::filesystem::path> override_path = std::nullopt,
                        std::shared_ptr<const CacheCipher> vault = nullptr, DamagedFileHandling damaged = {});

  const std::filesystem::path& path() const { return path_; }

  // (last_write or 0, stored value or dflt)
  std::pair<std::int64_t, nlohmann::json> get(const std::string& key, nlohmann::json dflt = nullptr) const;
  nlohmann::json get_val(const std::string& key, nlohmann::json dflt = nullptr) const;
  std::int64_t last_refresh(const std::string& key) const;
  // get and last_refresh from one read of the file, so the value and both times belong to
  // the same version of it even while other processes write. {dflt, 0, 0} when absent.
  CacheEntry get_entry(const std::string& key, nlohmann::json dflt = nullptr) const;
  // Replaces the entry; failures are printed, never raised.
  void write(const std::string& key, const nlohmann::json& value) const;
  // Replaces the entry, repairing a damaged file first as the reads do; failures are raised
  // (LocalStateError when the file or its lock cannot be used), for callers that cannot go
  // on without the value stored.
  void store(const std::string& key, const nlohmann::json& value) const;
  // Moves the file aside as a damaged one (see DamagedFileHandling) with the notice naming
  // `reason`; for callers that find a stored value they cannot decode.
  void set_aside(const std::string& reason) const;
  // The stored value unless it is older than max_age ms or empty; then the refresher's
  // result, which is stored whatever it is.
  std::pair<std::int64_t, nlohmann::json> get_or_refresh(const std::string& key,
                                                         const std::function<nlohmann::json()>& refresher,
                                                         std::int64_t max_age = DEFAULT_REFRESH_INTERVAL) const;
  nlohmann::json get_val_or_refresh(const std::string& key, const std::function<nlohmann::json()>& refresher,
                                    std::int64_t max_age = DEFAULT_REFRESH_INTERVAL) const;
  // Merges a map into a stored map, or a list (a set) into a stored list; keeps last_refresh.
  void append(const std::string& key, const nlohmann::json& objects) const;
  // Removes a map's keys from a stored map, or a list's members from a stored list.
  void remove(const std::string& key, const nlohmann::json& objects) const;
  void wipe_cache() const;

  // Forgets every memoised file content of the process (tests; writes do it themselves).
  static void forget_memos();

 private:
  nlohmann::json read_map() const;
  nlohmann::json parse_map(const std::string& text) const;
  std::string decode(const std::string& bytes) const;
  void update_map(const std::function<void(nlohmann::json&)>& change) const;
  void write_map(const nlohmann::json& map) const;
  void prime() const;
  void move_aside_damaged(const std::string& reason, bool unless_readable) const;
  template <typename F>
  auto repairing(F&& op) const;

  std::filesystem::path path_;
  std::filesystem::path lock_path_;
  std::shared_ptr<const CacheCipher> vault_;
  DamagedFileHandling damaged_;
};

// Writes "CACHE_EMPTY" to the path unless a file is already there.
void write_empty_cache_file(const std::filesystem::path& path);

}  // namespace zelko
