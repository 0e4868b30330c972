/*
 * Answers questions about parameters, their names, KMS keys and replication from the nearest fresh
 * copy, and passes writes on to the stores. A name query goes through load_names, which lets
 * concurrent callers share one load; that load starts from the local cache file and then merges in
 * the items changed since its last write, or rebuilds the list when the file is too old. Other
 * lookups sit behind timed in-memory memos, and KMS key ids also behind the cache file. Two locks
 * guard the shared name state: load_lock_ for the load in flight, names_lock_ for the decoded
 * list.
 */
#include "svc/config_service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <future>
#include <iterator>

#include "aws/errors.hpp"
#include "util/value_error.hpp"
#include "util/core_utils.hpp"

namespace zelko {

namespace {

using nlohmann::json;

// How long each kind of remembered answer may be served before it is looked up again. SETTINGS_TTL
// covers replication mappings, the key and region lists and single key ids.
constexpr auto IS_ENCRYPTED_TTL = std::chrono::seconds(30);
constexpr auto REPLICATION_FLAG_TTL = std::chrono::seconds(15);
constexpr auto REPLICATION_KEY_TTL = std::chrono::seconds(3600);
constexpr auto SETTINGS_TTL = std::chrono::seconds(30);

constexpr const char* REPLICATION_SOURCE_REFUSAL = "Cannot delete zel, it is a source of replication!";

std::string missing_parameter(const std::string& path) { return "Required parameter " + path + " is missing!"; }

std::string not_a_list(const std::string& path) {
  return "Invalid value found at path: " + path + ". It must be a valid json List[str]";
}

// What identifies one version of the cache file: the file is replaced by a rename on every
// write, so a write changes at least the inode, and in practice the size and times too.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  // Whole nanoseconds since the epoch, so that two writes within one second still differ where the
  // file system keeps fine enough times.
  long long mtime_ns = 0;
  long long ctime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Returns nullopt when the file cannot be examined, for example before its first write;
// local_names then reads through the cache and keeps no snapshot.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
#ifdef __APPLE__
  const auto& m = st.st_mtimespec;
  const auto& c = st.st_ctimespec;
#else
  const auto& m = st.st_mtim;
  const auto& c = st.st_ctim;
#endif
  // Seconds and nanoseconds are folded into one integer: 3 s and 5 ns become 3000000005.
  return FileStamp{st.st_dev, st.st_ino, st.st_size, static_cast<long long>(m.tv_sec) * 1000000000LL + m.tv_nsec,
                   static_cast<long long>(c.tv_sec) * 1000000000LL + c.tv_nsec};
}

// Takes the JSON by value so that the strings can be moved out instead of copied. A value that is
// not an array gives an empty list and elements that are not strings are skipped: ["b", "a", "b",
// 7] becomes a, b.
ParameterNames sorted_names(json cached) {
  ParameterNames names;
  if (cached.is_array()) {
    names.reserve(cached.size());
    for (auto& v : cached) {
      if (v.is_string()) names.push_back(std::move(v.get_ref<std::string&>()));
    }
  }
  // A rebuilt list is stored sorted and stays so until names are appended.
  if (!std::is_sorted(names.begin(), names.end())) std::sort(names.begin(), names.end());
  // unique drops only equal neighbours, so it has to follow the sort. Binary searches and
  // set_union in callers may then rely on a sorted list without repeats.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

std::string kms_key_id_parameter(const std::string& alias) { return "/zelko/kms/" + alias + "-key-id"; }

// The environment is part of the key, so one alias keeps a separate id for each: alias "app" in
// "dev" is stored under "kms-app-dev".
std::string kms_key_cache_key(const std::string& alias, const RunEnv& env) { return "kms-" + alias + "-" + env.env; }

// Accepts either a JSON list or a string holding the text of one. The text ["a","b"] gives two
// strings and [] gives an empty vector, while ["a",1] gives nullopt: one wrong element rejects the
// whole list.
std::optional<std::vector<std::string>> json_string_list(const json& value) {
  json list;
  if (value.is_string()) {
    // The last argument turns parse exceptions off; bad text yields a discarded value, which fails
    // the array test below.
    list = json::parse(value.get_ref<const std::string&>(), nullptr, false);
  } else {
    list = value;
  }
  if (!list.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& v : list) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The decoded name list together with the file version and cache key it came from. It is usable
// only while both still match. The list is const and shared, so a reader may go on using it after
// names_ is replaced or reset.
struct ConfigService::NameSnapshot {
  FileStamp stamp;
  std::string key;
  std::int64_t last_refresh = 0;
  std::int64_t last_write = 0;
  std::shared_ptr<const ParameterNames> names;
};

ConfigService::ConfigService(ConfigDao config_dao, SsmDao ssm, ReplicationDao replication, CacheManager cache,
                             KmsService kms, RunEnv run_env, ConfigServiceOptions options)
    : ConfigService(
          [dao = std::move(config_dao)](long long after) { return dao.get_config_names_after(after); },
          std::move(ssm), std::move(replication), std::move(cache), std::move(kms), std::move(run_env),
          std::move(options)) {}

// The constructor above delegates here with the DAO wrapped in a function, so the source of
// changed items can be replaced. Members are initialised in the order the class declares them,
// whatever the order written here: ssm_ must be declared before zel_service_, because the latter
// takes ssm by move.
ConfigService::ConfigService(ChangedConfigItems changed_items, SsmDao ssm, ReplicationDao replication,
                             CacheManager cache, KmsService kms, RunEnv run_env, ConfigServiceOptions options)
    : changed_items_(std::move(changed_items)),
      ssm_(ssm),
      replication_(std::move(replication)),
      cache_(std::move(cache)),
      kms_(std::move(kms)),
      run_env_(std::move(run_env)),
      zel_service_(std::move(ssm)),
      now_ms_(std::move(options.now_ms)),
      is_encrypted_memo_(IS_ENCRYPTED_TTL, MEMO_ENTRIES, options.memo_clock),
      repl_source_memo_(REPLICATION_FLAG_TTL, MEMO_ENTRIES, options.memo_clock),
      repl_dest_memo_(REPLICATION_FLAG_TTL, MEMO_ENTRIES, options.memo_clock),
      repl_key_memo_(REPLICATION_KEY_TTL, MEMO_ENTRIES, options.memo_clock),
      repl_config_memo_(SETTINGS_TTL, MEMO_ENTRIES, options.memo_clock),
      repl_by_source_memo_(SETTINGS_TTL, MEMO_ENTRIES, options.memo_clock),
      all_keys_memo_(SETTINGS_TTL, MEMO_ENTRIES, options.memo_clock),
      regions_memo_(SETTINGS_TTL, MEMO_ENTRIES, options.memo_clock),
      key_id_memo_(SETTINGS_TTL, MEMO_ENTRIES, options.memo_clock) {
  // Each memo built above is also registered with memos_; a new memo needs a line in both places.
  memos_.track(is_encrypted_memo_);
  memos_.track(repl_source_memo_);
  memos_.track(repl_dest_memo_);
  memos_.track(repl_key_memo_);
  memos_.track(repl_config_memo_);
  memos_.track(repl_by_source_memo_);
  memos_.track(all_keys_memo_);
  memos_.track(regions_memo_);
  memos_.track(key_id_memo_);
}

std::int64_t ConfigService::now_ms() const { return now_ms_ ? now_ms_() : CoreUtils::millis_since_epoch(); }

// ---- names ------------------------------------------------------------------------------

std::string ConfigService::name_cache_key() const { return run_env_.env + "-" + PS_NAME_CACHE_KEY; }

// Asks for the items changed since time 0, which means the full list, and keeps the active ones.
// The result is written to the cache file and also returned straight from memory, so this caller
// does not wait for a second decode.
std::shared_ptr<const ParameterNames> ConfigService::rebuild_names(const std::string& key) const {
  ParameterNames names;
  for (const auto& item : changed_items_(0)) {
    if (item.state == ConfigState::ACTIVE) names.push_back(item.name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  cache_.write(key, json(names));
  {
    // The file now holds what was just written; it is decoded again on the next call rather
    // than trusting a look at the file that another process may have overtaken.
    std::lock_guard g(names_lock_);
    names_.reset();
  }
  return std::make_shared<const ParameterNames>(std::move(names));
}

// Returns the cached names without asking the changed-items source, or nullptr when the last
// refresh is older than CACHE_REFRESH_INTERVAL. The decoded snapshot is reused while the file's
// stamp is unchanged; otherwise the file is read again outside the lock, so a long decode does not
// hold up other readers.
std::shared_ptr<const ConfigService::NameSnapshot> ConfigService::local_names(const std::string& key) const {
  // The file is looked at before it is read: should another process replace it in between,
  // the snapshot carries the older stamp and the next call decodes the file again.
  const auto stamp = stamp_of(cache_.path());
  std::shared_ptr<const NameSnapshot> snap;
  bool file_changed = false;
  {
    std::lock_guard g(names_lock_);
    if (names_ && names_->key == key) {
      if (stamp && names_->stamp == *stamp) {
        snap = names_;
      } else {
        file_changed = true;
      }
    }
  }
  // The age is tested on a reused snapshot too: an untouched file keeps its stamp however old its
  // contents get.
  if (snap) return now_ms() - snap->last_refresh > CACHE_REFRESH_INTERVAL ? nullptr : snap;

  // Another process wrote the file: the decoded text the cache keeps in memory is older.
  if (file_changed) CacheManager::forget_memos();
  // One read of the file gives both the list and its times: it can be megabytes long.
  CacheEntry entry = cache_.get_entry(key);
  if (now_ms() - entry.last_refresh > CACHE_REFRESH_INTERVAL) return nullptr;
  auto fresh = std::make_shared<NameSnapshot>();
  fresh->key = key;
  fresh->last_refresh = entry.last_refresh;
  fresh->last_write = entry.last_write;
  fresh->names = std::make_shared<const ParameterNames>(sorted_names(std::move(entry.value)));
  // Without a stamp there would be nothing to compare on the next call, so the list is returned
  // but not kept.
  if (stamp) {
    fresh->stamp = *stamp;
    std::lock_guard g(names_lock_);
    names_ = fresh;
  }
  return fresh;
}

// Unlike load_names, this neither rebuilds nor merges recent changes: nullptr tells the caller
// that the local list is too old.
std::shared_ptr<const ParameterNames> ConfigService::local_parameter_names() const {
  const auto snap = local_names(name_cache_key());
  return snap ? snap->names : nullptr;
}

// The first caller becomes the loader and publishes a shared future; callers arriving meanwhile
// wait on it and get the same list, or the same exception. load_lock_ is held only to look at or
// swap the future, never during the load itself, or the waiters could not join.
std::shared_ptr<const ParameterNames> ConfigService::load_names() const {
  std::promise<std::shared_ptr<const ParameterNames>> mine;
  std::shared_future<std::shared_ptr<const ParameterNames>> theirs;
  {
    std::lock_guard g(load_lock_);
    if (load_in_flight_.valid()) {
      theirs = load_in_flight_;
    } else {
      load_in_flight_ = mine.get_future().share();
    }
  }
  if (theirs.valid()) return theirs.get();
  // Clearing the slot before the result is published makes later callers start a load of their own
  // instead of receiving an old result. Waiters are not cut off, since each holds its own copy of
  // the future.
  const auto landed = [this] {
    std::lock_guard g(load_lock_);
    load_in_flight_ = {};
  };
  try {
    auto names = load_names_now();
    landed();
    mine.set_value(names);
    return names;
  } catch (...) {
    landed();
    mine.set_exception(std::current_exception());
    throw;
  }
}

std::shared_ptr<const ParameterNames> ConfigService::load_names_now() const {
  const std::string key = name_cache_key();
  const auto snap = local_names(key);
  if (!snap) return rebuild_names(key);

  std::vector<std::string> added;
  std::unordered_set<std::string> deleted;
  // Only changes after the file's last write are requested. An item in any state other than ACTIVE
  // counts as deleted.
  for (const auto& item : changed_items_(snap->last_write)) {
    if (item.state == ConfigState::ACTIVE) {
      added.push_back(item.name);
    } else {
      deleted.insert(item.name);
    }
  }
  // With no changes the file is left alone, so its stamp stays valid and the next call can reuse
  // the decoded list.
  if (added.empty() && deleted.empty()) return snap->names;

  std::sort(added.begin(), added.end());
  added.erase(std::unique(added.begin(), added.end()), added.end());
  cache_.append(key, json(added));
  cache_.remove(key, json(std::vector<std::string>(deleted.begin(), deleted.end())));
  {
    std::lock_guard g(names_lock_);
    names_.reset();
  }

  // The merged list is built in memory from the old snapshot, which stays unmodified for readers
  // that hold it. With a, b, c in the snapshot, b and d added and c deleted, kept is a, b and the
  // union is a, b, d. set_union needs both inputs sorted and takes b once.
  ParameterNames kept;
  kept.reserve(snap->names->size());
  std::copy_if(snap->names->begin(), snap->names->end(), std::back_inserter(kept),
               [&deleted](const std::string& n) { return !deleted.contains(n); });
  ParameterNames merged;
  merged.reserve(kept.size() + added.size());
  std::set_union(kept.begin(), kept.end(), added.begin(), added.end(), std::back_inserter(merged));
  return std::make_shared<const ParameterNames>(std::move(merged));
}

std::shared_ptr<const ParameterNames> ConfigService::shared_parameter_names() const { return load_names(); }

ParameterNames ConfigService::get_parameter_names() const { return *load_names(); }

// Plain substring match, case-sensitive and at any position in the name; the order of the full
// list is kept.
ParameterNames ConfigService::get_parameter_names_by_filter(const std::string& text) const {
  const auto all = load_names();
  ParameterNames out;
  std::copy_if(all->begin(), all->end(), std::back_inserter(out),
               [&text](const std::string& n) { return n.find(text) != std::string::npos; });
  return out;
}

std::vector<std::string> ConfigService::get_root_namespaces() const {
  const auto all = load_names();
  std::vector<std::string> roots;
  for (const auto& name : *all) {
    const auto first = name.find('/');
    if (first == std::string::npos) continue;
    const auto end = name.find('/', first + 1);
    // For "/app/db/host", first is 0 and end is 4, so the three characters between them give
    // "/app". A name with no second slash, such as "/app", is its own root.
    std::string root = "/" + name.substr(first + 1, end == std::string::npos ? std::string::npos : end - first - 1);
    // Names arrive sorted, so equal roots of names that begin with "/" are adjacent.
    if (roots.empty() || roots.back() != root) roots.push_back(std::move(root));
  }
  // Needed even though the names are sorted, because "-" sorts before "/": "/app", "/app-x/a",
  // "/app/b" yield the roots "/app", "/app-x", "/app", and the repeat is not adjacent until they
  // are sorted.
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

// ---- parameters -------------------------------------------------------------------------

std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>
ConfigService::get_parameter_with_description(const std::string& name) const {
  try {
    return ssm_.get_parameter_with_description(name);
  } catch (const aws::AwsServiceError& e) {
    // A refused decryption gets its own exception type, so that callers can tell it from nullopt,
    // which stands for every other AWS service error.
    if (aws::is_decryption_denied(e)) throw ParameterUndecryptable(e.what());
    return std::nullopt;
  }
}

Zel ConfigService::get_zel(const std::string& name, long long version) const {
  // Three lookups that need nothing of each other: sent together, a parameter's page waits
  // for one round trip instead of three. A failure of the parameter's own read still comes
  // first, as when they ran one after another.
  auto source = std::async(std::launch::async, [this, &name] { return is_replication_source(name); });
  auto destination = std::async(std::launch::async, [this, &name] { return is_replication_destination(name); });
  // Runs on the calling thread. If it throws, the destructors of the two futures wait for their
  // tasks, so the captured this and name stay valid until both have finished.
  Zel zel = zel_service_.get(name, version);
  zel.is_repl_source = source.get();
  zel.is_repl_dest = destination.get();
  return zel;
}

Zel ConfigService::get_zel_simple(const std::string& name) const { return zel_service_.get_simple(name); }

Zel ConfigService::get_zel_with_cache(const std::string& name, std::int64_t max_age_ms) const {
  const json stored = cache_.get_val_or_refresh(name, [&] { return get_zel_simple(name).to_dict(); }, max_age_ms);
  return Zel::from_map(stored);
}

void ConfigService::set_zel(const Zel& zel) const { zel_service_.set(zel); }

void ConfigService::save(const Zel& zel) const { zel_service_.save(zel); }

// The refusal comes before anything is changed. The replication entry is removed ahead of the
// parameter, so a failure there leaves the parameter in place.
void ConfigService::delete_(const std::string& name) const {
  if (is_replication_source(name)) throw ValueError(REPLICATION_SOURCE_REFUSAL);
  replication_.delete_config(name);
  zel_service_.delete_(name);
}

ReplicationConfig ConfigService::share(ShareRequest request, const std::string& service_root) const {
  // Whatever alias the caller set is overwritten: a mapping is made for the environment this
  // service runs in.
  request.env_alias = run_env_.env;
  ReplicationConfig mapping = ParameterSharing(ssm_, replication_, service_root).share(request);
  // Answers remembered before the share may say that no mapping exists. The source's and
  // destination's entries are dropped so that the next lookup asks again; this runs only when
  // share did not throw.
  repl_source_memo_.erase(request.source);
  repl_by_source_memo_.erase(request.source);
  repl_dest_memo_.erase(request.destination);
  repl_config_memo_.erase(request.destination);
  return mapping;
}

std::optional<std::string> ConfigService::decrypt(const std::string& name,
                                                  const std::optional<std::string>& encrypted) const {
  return kms_.safe_decrypt_parameter(name, encrypted);
}

// ---- memoised ---------------------------------------------------------------------------

std::optional<bool> ConfigService::is_encrypted(const std::string& name) const {
  if (auto hit = is_encrypted_memo_.get(name)) return *hit;
  bool encrypted = false;
  try {
    encrypted = zel_service_.get(name).kms_key_id.has_value();
  } catch (const aws::AwsServiceError& e) {
    // Any other AWS error is a failed read, not an answer, and is not remembered.
    if (!aws::is_decryption_denied(e)) return std::nullopt;
    // A decryption refusal is itself proof that the value is encrypted, so it counts as an answer
    // and is remembered.
    encrypted = true;
  }
  is_encrypted_memo_.put(name, encrypted);
  return encrypted;
}

bool ConfigService::is_replication_source(const std::string& name) const {
  return repl_source_memo_.get_or_compute(name, [&] { return !replication_.get_cfgs_by_src(name).empty(); });
}

bool ConfigService::is_replication_destination(const std::string& name) const {
  return repl_dest_memo_.get_or_compute(name, [&] { return replication_.get_config_repl(name).has_value(); });
}

std::string ConfigService::get_replication_key() const {
  return repl_key_memo_.get_or_compute({}, [&] { return *get_zel_simple(REPLICATION_KEY_PARAMETER).value; });
}

std::optional<ReplicationConfig> ConfigService::get_replication_config(const std::string& name) const {
  return repl_config_memo_.get_or_compute(name, [&] { return replication_.get_config_repl(name); });
}

std::vector<ReplicationConfig> ConfigService::get_replication_configs_by_source(const std::string& name) const {
  return repl_by_source_memo_.get_or_compute(name, [&] { return replication_.get_cfgs_by_src(name); });
}

std::vector<KmsKey> ConfigService::get_all_encryption_keys() const {
  // The list belongs to the whole service, so the memo uses one fixed key. Each alias is resolved
  // through get_kms_key_id with its own memo and cache entry, and one alias without an id makes
  // the whole call throw.
  return all_keys_memo_.get_or_compute({}, [&] {
    const auto text = ssm_.get_parameter(ALL_KEYS_PARAMETER);
    if (!text || text->empty()) throw ValueError(missing_parameter(ALL_KEYS_PARAMETER));
    const auto aliases = json_string_list(json(*text));
    if (!aliases) throw ValueError(not_a_list(ALL_KEYS_PARAMETER));
    std::vector<KmsKey> keys;
    keys.reserve(aliases->size());
    for (const auto& alias : *aliases) keys.push_back(KmsKey{get_kms_key_id(alias), alias});
    return keys;
  });
}

std::vector<std::string> ConfigService::get_all_regions() const {
  return regions_memo_.get_or_compute({}, [&] {
    const auto text = ssm_.get_parameter(REGIONS_PARAMETER);
    // Only an absent parameter is reported as missing here; empty text goes on to the parser and
    // is reported as not a list.
    if (!text) throw ValueError(missing_parameter(REGIONS_PARAMETER));
    auto regions = json_string_list(json(*text));
    if (!regions) throw ValueError(not_a_list(REGIONS_PARAMETER));
    return std::move(*regions);
  });
}

// Looks in three places in turn: the in-memory memo, the local cache file, then Parameter Store.
std::string ConfigService::get_kms_key_id(const std::string& alias) const {
  return key_id_memo_.get_or_compute(alias, [&] {
    const std::string path = kms_key_id_parameter(alias);
    const json id = cache_.get_val_or_refresh(kms_key_cache_key(alias, run_env_), [&] {
      // Failing here keeps a missing id out of the cache, so it is looked up again next time.
      const auto value = ssm_.get_parameter(path);
      if (!value || value->empty()) throw ValueError(missing_parameter(path));
      return json(*value);
    });
    // The cached entry comes from a file and may hold any JSON type, so it is checked before get,
    // which would otherwise throw a less helpful JSON type error.
    if (!id.is_string()) throw ValueError("Invalid value found in the local cache for " + path + ".");
    return id.get<std::string>();
  });
}

}  // namespace zelko
