/*
 * Keeps JSON values in one file, each stored with the time it was written. Nothing is held in
 * memory between calls: a read loads the whole map and a write replaces the whole file, both under
 * a lock on a neighbouring file. Lookups run through repairing, which recreates a file that does
 * not parse and tries again. get_or_refresh builds on get and write to call a slow source only
 * when the stored value is too old or empty.
 */
#include "svc/cache_manager.hpp"

#include <fstream>
#include <iostream>
#include <sstream>

#include "svc/file_lock.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/utils.hpp"

namespace zelko {

namespace fs = std::filesystem;

namespace {
// Null, false, zero and an empty array or object count as nothing cached, so a refresher that
// returns one of them is called again next time.
bool is_empty_value(const nlohmann::json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v == 0;
  if (v.is_string() || v.is_array() || v.is_object()) return v.empty();
  return false;
}
}  // namespace

// The marker is not JSON. read_map must compare against it before parsing, or each new file would
// look corrupt.
void write_empty_cache_file(const fs::path& path) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << EMPTY_CACHE_STR;
}

CacheManager::CacheManager(const std::string& cache_name, std::optional<fs::path> override_path) {
  const fs::path dir = zelko_dir() / "cache" / "other";
  // Directory errors are dropped here; an unusable path shows up later, when the file is read or
  // written.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (override_path) {
    path_ = *override_path;
    fs::create_directories(path_.parent_path(), ec);
  } else {
    path_ = dir / (cache_name + "-cache.json");
  }
  lock_path_ = path_;
  // This appends to the file name, so "default-cache.json" is locked through
  // "default-cache.json.lock".
  lock_path_ += ".lock";
}

void CacheManager::prime() const {
  if (!fs::exists(path_)) write_empty_cache_file(path_);
}

nlohmann::json CacheManager::read_map() const {
  std::string text;
  {
    FileLock lock(lock_path_);
    std::ifstream in(path_, std::ios::binary);
    // This is not a JSON exception, so repairing lets it pass and does not recreate a file that
    // merely cannot be opened.
    if (!in) throw std::runtime_error("cannot read cache file " + path_.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  if (text == EMPTY_CACHE_STR) return nlohmann::json::object();
  auto map = nlohmann::json::parse(text);
  // Valid JSON of another shape, such as [1], is reported as a JSON error so that repairing treats
  // it as corruption.
  if (!map.is_object()) throw nlohmann::json::type_error::create(302, "cache file does not hold an object", nullptr);
  return map;
}

void CacheManager::write_map(const nlohmann::json& map) const {
  // Serialising comes before the file is opened: if dump throws, the old content has not been
  // truncated.
  const std::string text = map.dump();
  FileLock lock(lock_path_);
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write cache file " + path_.string());
}

template <typename F>
auto CacheManager::repairing(F&& op) const {
  prime();
  try {
    return op();
  } catch (const nlohmann::json::exception&) {
    log::warn("Cache file has been corrupted, recreating.");
    std::error_code ec;
    fs::remove(path_, ec);
    write_empty_cache_file(path_);
    // op can run twice, so it must not use up what it captures; get therefore copies dflt. A
    // second failure goes to the caller.
    return op();
  }
}

std::pair<std::int64_t, nlohmann::json> CacheManager::get(const std::string& key, nlohmann::json dflt) const {
  return repairing([&]() -> std::pair<std::int64_t, nlohmann::json> {
    auto map = read_map();
    auto it = map.find(key);
    if (it == map.end()) return {0, dflt};
    return {it->value("last_write", std::int64_t{0}), it->contains("cache") ? (*it)["cache"] : nlohmann::json()};
  });
}

nlohmann::json CacheManager::get_val(const std::string& key, nlohmann::json dflt) const {
  return get(key, std::move(dflt)).second;
}

std::int64_t CacheManager::last_refresh(const std::string& key) const {
  return repairing([&] {
    auto map = read_map();
    auto it = map.find(key);
    return it == map.end() ? std::int64_t{0} : it->value("last_refresh", std::int64_t{0});
  });
}

void CacheManager::write(const std::string& key, const nlohmann::json& value) const {
  // A corrupt file is left as it is: the next read repairs it.
  prime();
  try {
    auto map = read_map();
    const auto now = Utils::millis_since_epoch();
    map[key] = {{"cache", value}, {"last_write", now}, {"last_refresh", now}};
    write_map(map);
  } catch (const std::exception& e) {
    std::cout << "Error writing to cache key: " << key << ": " << e.what() << std::endl;
  }
}

std::pair<std::int64_t, nlohmann::json> CacheManager::get_or_refresh(const std::string& key,
                                                                     const std::function<nlohmann::json()>& refresher,
                                                                     std::int64_t max_age) const {
  auto [last_write, value] = get(key);
  const auto now = Utils::millis_since_epoch();
  // A missing key has last_write 0, so its age is the whole time since the epoch and it is
  // refreshed. An age of exactly max_age still counts as fresh.
  if (now - last_write > max_age || is_empty_value(value)) {
    auto fresh = refresher();
    write(key, fresh);
    return {now, fresh};
  }
  return {last_write, value};
}

void CacheManager::wipe_cache() const { write_map(nlohmann::json::object()); }

}  // namespace zelko
