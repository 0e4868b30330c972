#include "data/cache_manager.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "util/atomic_file.hpp"
#include "util/core_utils.hpp"
#include "util/file_lock.hpp"
#include "util/json_reader.hpp"
#include "util/local_state_error.hpp"
#include "util/log.hpp"
#include "util/memo.hpp"
#include "util/paths.hpp"

namespace zelko {

namespace fs = std::filesystem;

namespace {

constexpr auto MEMO_TTL = std::chrono::seconds(500);
constexpr std::size_t MEMO_ENTRIES = 3;

const char* const MISMATCH =
    "Invalid state detected. Cache contains an invalid type that cannot be appended to, or the type provided does "
    "not match the type stored in the cache.";

// Decoded file contents, keyed by file and cipher: a run that asks many questions of one
// cache reads and decrypts its file once. Any write in the process empties it.
TimedMemo<std::string, std::string>& decoded_memo() {
  static TimedMemo<std::string, std::string> memo(MEMO_TTL, MEMO_ENTRIES);
  return memo;
}

std::string memo_key(const fs::path& path, const CacheCipher* vault) {
  return path.string() + "|" + std::to_string(reinterpret_cast<std::uintptr_t>(vault));
}

bool is_empty_value(const nlohmann::json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v == 0;
  if (v.is_string() || v.is_array() || v.is_object()) return v.empty();
  return false;
}

// Bytes that the cipher cannot open: damaged, or written under another key.
class UndecryptableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string read_all(const fs::path& path) {
  if (auto link = dangling_link(path))
    throw LocalStateError(*link + ", where zelko keeps a cache file. Move the link out of the way (zelko makes the " +
                          "file anew), then run zelko again.");
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status))
    throw LocalStateError(path.string() + " is a directory or other non-file, where zelko keeps a cache file. Move " +
                          "it out of the way (zelko makes the file anew), then run zelko again.");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    if (err == ENOENT) throw std::system_error(err, std::generic_category(), "cannot read cache file " + path.string());
    throw LocalStateError("Unable to read the cache file " + path.string() + ": " +
                          std::generic_category().message(err) + ". Make it readable for you, or move it out of the " +
                          "way (zelko makes it anew), then run zelko again.");
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad())
    throw LocalStateError("Unable to read the cache file " + path.string() + ". Move it out of the way (zelko makes " +
                          "it anew), then run zelko again.");
  return ss.str();
}

// Whether every entry reads as the operations read it: times, where present, are numbers.
bool well_formed(const nlohmann::json& map) {
  for (const auto& [key, entry] : map.items()) {
    if (!entry.is_object()) continue;
    for (const char* time : {"last_write", "last_refresh"})
      if (auto it = entry.find(time); it != entry.end() && !it->is_number()) return false;
  }
  return true;
}

void replace_entry(nlohmann::json& map, const std::string& key, const nlohmann::json& value) {
  const auto now = CoreUtils::millis_since_epoch();
  map[key] = {{"cache", value}, {"last_write", now}, {"last_refresh", now}};
}

// Cache files are the user's alone, whatever umask or hand made them.
void keep_private(const fs::path& path) {
#ifndef _WIN32
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
    ::chmod(path.c_str(), st.st_mode & 0700);
#else
  (void)path;
#endif
}

}  // namespace

void write_empty_cache_file(const fs::path& path) {
  // Never overwrites: a file another process has just written is kept.
  try {
    create_file_exclusively(path, EMPTY_CACHE_STR);
  } catch (const std::exception&) {
    // Priming is best effort; the read that follows reports an unusable location.
  }
}

void CacheManager::forget_memos() { decoded_memo().clear(); }

CacheManager::CacheManager(const std::string& cache_name, std::optional<fs::path> override_path,
                           std::shared_ptr<const CacheCipher> vault, DamagedFileHandling damaged)
    : vault_(std::move(vault)), damaged_(std::move(damaged)) {
  // Only the folder the file goes into is made: a cache given its own path leaves the home alone.
  path_ = override_path ? *override_path : zelko_dir() / "cache" / "other" / (cache_name + "-cache.json");
  ensure_private_directories(path_.parent_path());
  lock_path_ = path_;
  lock_path_ += ".lock";
}

void CacheManager::prime() const {
  if (!fs::exists(path_)) {
    write_empty_cache_file(path_);
  } else {
    keep_private(path_);
  }
}

nlohmann::json CacheManager::parse_map(const std::string& text) const {
  nlohmann::json map;
  try {
    map = read_json(text);
  } catch (const nlohmann::json::exception&) {
    decoded_memo().clear();
    throw;
  }
  if (!map.is_object()) {
    decoded_memo().clear();
    throw nlohmann::json::type_error::create(302, "cache file does not hold an object", nullptr);
  }
  return map;
}

std::string CacheManager::decode(const std::string& bytes) const {
  if (bytes == EMPTY_CACHE_STR) return "{}";
  if (!vault_) return bytes;
  try {
    return vault_->decrypt(bytes);
  } catch (const std::exception& e) {
    throw UndecryptableError(e.what());
  }
}

nlohmann::json CacheManager::read_map() const {
  std::string text = decoded_memo().get_or_compute(memo_key(path_, vault_.get()), [&] {
    std::string bytes;
    {
      FileLock lock(lock_path_);
      bytes = read_all(path_);
    }
    return decode(bytes);
  });
  return parse_map(text);
}

void CacheManager::update_map(const std::function<void(nlohmann::json&)>& change) const {
  // The whole read-change-write cycle holds the lock and reads the file itself, not the
  // memo: concurrent writers then never lose each other's changes.
  FileLock lock(lock_path_);
  nlohmann::json map = parse_map(decode(read_all(path_)));
  change(map);
  decoded_memo().clear();
  const std::string text = map.dump();
  write_file_atomically(path_, vault_ ? vault_->encrypt(text) : text, 0600, true);
  decoded_memo().clear();
}

void CacheManager::write_map(const nlohmann::json& map) const {
  decoded_memo().clear();
  const std::string text = map.dump();
  const std::string bytes = vault_ ? vault_->encrypt(text) : text;
  FileLock lock(lock_path_);
  write_file_atomically(path_, bytes, 0600, true);
  decoded_memo().clear();
}

void CacheManager::set_aside(const std::string& reason) const { move_aside_damaged(reason, false); }

void CacheManager::move_aside_damaged(const std::string& reason, bool unless_readable) const {
  decoded_memo().clear();
  fs::path aside;
  try {
    FileLock lock(lock_path_);
    // Threads and processes that read the same damaged file all come here; only the first
    // moves it, the others find it gone or already made anew.
    if (unless_readable) {
      try {
        if (well_formed(parse_map(decode(read_all(path_))))) return;
      } catch (const nlohmann::json::exception&) {
      } catch (const UndecryptableError&) {
      }
    }
    aside = move_aside(path_);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return;
    throw LocalStateError(path_.string() + " could not be read (" + reason + ") and could not be moved aside: " +
                          e.code().message() + ". Move it out of the way, then run zelko again.");
  }
  log::warn("{} could not be read ({}). It was moved to {}. {}", path_.string(), reason, aside.string(),
            damaged_.advice);
}

template <typename F>
auto CacheManager::repairing(F&& op) const {
  prime();
  std::string reason;
  try {
    return op();
  } catch (const nlohmann::json::exception&) {
    reason = "its content is damaged";
  } catch (const UndecryptableError&) {
    reason = "it could not be decrypted with the current vault key";
  }
  // An encrypted file may be one written under a key the user can still supply.
  if (vault_ || damaged_.move_aside) {
    move_aside_damaged(reason, true);
  } else {
    log::warn("Cache file has been corrupted, recreating.");
    std::error_code ec;
    fs::remove(path_, ec);
  }
  write_empty_cache_file(path_);
  decoded_memo().clear();
  return op();
}

std::pair<std::int64_t, nlohmann::json> CacheManager::get(const std::string& key, nlohmann::json dflt) const {
  return repairing([&]() -> std::pair<std::int64_t, nlohmann::json> {
    auto map = read_map();
    auto it = map.find(key);
    if (it == map.end() || !it->is_object()) return {0, dflt};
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
    return it == map.end() || !it->is_object() ? std::int64_t{0} : it->value("last_refresh", std::int64_t{0});
  });
}

CacheEntry CacheManager::get_entry(const std::string& key, nlohmann::json dflt) const {
  return repairing([&]() -> CacheEntry {
    auto map = read_map();
    auto it = map.find(key);
    if (it == map.end() || !it->is_object()) return {dflt, 0, 0};
    return {it->contains("cache") ? std::move((*it)["cache"]) : nlohmann::json(),
            it->value("last_write", std::int64_t{0}), it->value("last_refresh", std::int64_t{0})};
  });
}

void CacheManager::write(const std::string& key, const nlohmann::json& value) const {
  // A corrupt file is left as it is here: the next read repairs it.
  prime();
  try {
    update_map([&](nlohmann::json& map) { replace_entry(map, key, value); });
  } catch (const std::exception& e) {
    std::cout << "Error writing to cache key: " << key << ": " << e.what() << std::endl;
  }
}

void CacheManager::store(const std::string& key, const nlohmann::json& value) const {
  repairing([&] {
    update_map([&](nlohmann::json& map) { replace_entry(map, key, value); });
    return 0;
  });
}

std::pair<std::int64_t, nlohmann::json> CacheManager::get_or_refresh(const std::string& key,
                                                                     const std::function<nlohmann::json()>& refresher,
                                                                     std::int64_t max_age) const {
  auto [last_write, value] = get(key);
  const auto now = CoreUtils::millis_since_epoch();
  if (now - last_write > max_age || is_empty_value(value)) {
    auto fresh = refresher();
    write(key, fresh);
    return {now, fresh};
  }
  return {last_write, value};
}

nlohmann::json CacheManager::get_val_or_refresh(const std::string& key,
                                                const std::function<nlohmann::json()>& refresher,
                                                std::int64_t max_age) const {
  return get_or_refresh(key, refresher, max_age).second;
}

namespace {

// Membership as nlohmann's == decides it, in constant time per element. That == counts 1, 1u
// and 1.0 as one value, so numbers hash through their double. It also counts an unsigned
// above INT64_MAX as equal to the negative integer with the same bits, which no hash of the
// value can follow: elements holding such a number ("wrapped") are compared with every
// element instead, and every element with them. Since == is not transitive (2^53 and 2^53+1
// both equal 2^53 as a double) every element of equal hash is compared, never just one.
class ElementSet {
 public:
  explicit ElementSet(std::size_t expected) {
    std::size_t buckets = 8;
    while (buckets < expected) buckets *= 2;
    heads_.assign(buckets, NONE);
    slots_.reserve(expected);
  }

  bool contains(const nlohmann::json& v) const {
    const auto k = key_of(v);
    for (const auto* w : wrapped_)
      if (*w == v) return true;
    if (k.wrapped) {
      for (const auto& slot : slots_)
        if (*slot.value == v) return true;
      return false;
    }
    for (auto i = heads_[k.hash & (heads_.size() - 1)]; i != NONE; i = slots_[i].next)
      if (slots_[i].hash == k.hash && *slots_[i].value == v) return true;
    return false;
  }

  // v must outlive the set.
  void add(const nlohmann::json& v) {
    const auto k = key_of(v);
    if (k.wrapped) {
      wrapped_.push_back(&v);
      return;
    }
    auto& head = heads_[k.hash & (heads_.size() - 1)];
    slots_.push_back({k.hash, &v, head});
    head = static_cast<std::uint32_t>(slots_.size() - 1);
  }

  // Adds v unless an equal element is already there; true when added.
  bool insert(const nlohmann::json& v) {
    if (contains(v)) return false;
    add(v);
    return true;
  }

 private:
  struct Key {
    std::size_t hash = 0;
    bool wrapped = false;
  };

  static void mix(std::size_t& h, std::size_t x) { h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

  static void hash_into(const nlohmann::json& v, Key& k) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
      case T::number_integer:
      case T::number_unsigned:
      case T::number_float: {
        if (v.is_number_unsigned() &&
            v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          k.wrapped = true;
        double d = v.get<double>();
        if (d == 0.0) d = 0.0;  // -0.0 == 0.0
        mix(k.hash, 3);
        mix(k.hash, std::hash<double>{}(d));
        return;
      }
      case T::string:
        mix(k.hash, 4);
        mix(k.hash, std::hash<std::string>{}(v.get_ref<const std::string&>()));
        return;
      case T::boolean:
        mix(k.hash, v.get<bool>() ? 5 : 6);
        return;
      case T::array:
        mix(k.hash, 7);
        mix(k.hash, v.size());
        for (const auto& e : v) hash_into(e, k);
        return;
      case T::object:
        mix(k.hash, 8);
        mix(k.hash, v.size());
        for (const auto& [name, e] : v.items()) {
          mix(k.hash, std::hash<std::string>{}(name));
          hash_into(e, k);
        }
        return;
      default:  // null, binary, discarded: rare enough to share a bucket per type
        mix(k.hash, 9 + static_cast<std::size_t>(v.type()));
        return;
    }
  }

  static Key key_of(const nlohmann::json& v) {
    Key k;
    hash_into(v, k);
    return k;
  }

  // Chained hashing in two flat vectors: no allocation per element, which on a list of
  // 100,000 names costs more than the hashing itself. The table never grows: callers size
  // it for every element they may add, and more would only lengthen the chains.
  static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::size_t hash;
    const nlohmann::json* value;
    std::uint32_t next;
  };
  std::vector<std::uint32_t> heads_;  // per bucket, the latest slot in it
  std::vector<Slot> slots_;
  std::vector<const nlohmann::json*> wrapped_;
};

nlohmann::json merged(nlohmann::json stored, const nlohmann::json& objects, bool adding) {
  if (stored.is_null()) return adding ? objects : stored;
  if (stored.is_object() && objects.is_object()) {
    for (const auto& [k, v] : objects.items()) {
      if (adding) {
        stored[k] = v;
      } else {
        stored.erase(k);
      }
    }
    return stored;
  }
  if (stored.is_array() && objects.is_array()) {
    // A list is a set that keeps its order: the first occurrence of each element stays where
    // it is, later copies go, and new elements follow in the order given. Survivors are
    // moved only once every comparison is done, as the sets point into both lists.
    ElementSet dropped(adding ? 0 : objects.size());
    if (!adding)
      for (const auto& v : objects) dropped.add(v);
    ElementSet kept(stored.size() + (adding ? objects.size() : 0));
    std::vector<bool> keep(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      const auto& v = std::as_const(stored)[i];
      keep[i] = (adding || !dropped.contains(v)) && kept.insert(v);
    }
    std::vector<const nlohmann::json*> added;
    if (adding)
      for (const auto& v : objects)
        if (kept.insert(v)) added.push_back(&v);
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < stored.size(); ++i)
      if (keep[i]) out.push_back(std::move(stored[i]));
    for (const auto* v : added) out.push_back(*v);
    return out;
  }
  throw std::invalid_argument(MISMATCH);
}

void change_entry(nlohmann::json& map, const std::string& key, const nlohmann::json& objects, bool adding) {
  // The stored value is moved out rather than copied: on any failure the map is dropped
  // unwritten.
  nlohmann::json stored;
  std::int64_t refreshed = 0;
  if (auto it = map.find(key); it != map.end() && it->is_object()) {
    refreshed = it->value("last_refresh", std::int64_t{0});
    if (auto cache = it->find("cache"); cache != it->end()) stored = std::move(*cache);
  }
  map[key] = {{"cache", merged(std::move(stored), objects, adding)},
              {"last_write", CoreUtils::millis_since_epoch()},
              {"last_refresh", refreshed}};
}

}  // namespace

void CacheManager::append(const std::string& key, const nlohmann::json& objects) const {
  if (objects.empty()) return;
  repairing([&] {
    update_map([&](nlohmann::json& map) { change_entry(map, key, objects, true); });
    return 0;
  });
}

void CacheManager::remove(const std::string& key, const nlohmann::json& objects) const {
  // Neither primes nor repairs: a missing file is an error here.
  if (objects.empty()) return;
  update_map([&](nlohmann::json& map) { change_entry(map, key, objects, false); });
}

void CacheManager::wipe_cache() const { write_map(nlohmann::json::object()); }

}  // namespace zelko
