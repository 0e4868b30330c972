#pragma once
// The one place where commands and the web interface ask about the parameters of one run
// environment: the full name list (from a local cache kept in step with the Zelko Cloud
// name-cache table), single parameters with their replication flags, the KMS keys and
// regions configured for the account, and saving, deleting and decrypting.
//
// One object is shared by the web interface's request threads and by worker pools. Its
// state is its memos (thread-safe), its decoded copy of the name list and the cache file
// (guarded by CacheManager's file lock).

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "data/config_dao.hpp"
#include "data/config_item.hpp"
#include "data/kms_dao.hpp"
#include "data/replication_config.hpp"
#include "data/replication_dao.hpp"
#include "data/run_env.hpp"
#include "data/ssm_dao.hpp"
#include "data/zel.hpp"
#include "data/zel_service.hpp"
#include "data/cache_manager.hpp"
#include "svc/kms_service.hpp"
#include "svc/parameter_sharing.hpp"
#include "util/memo.hpp"

namespace zelko {

inline constexpr const char* ALL_KEYS_PARAMETER = "/zelko/kms/all-keys";
inline constexpr const char* REGIONS_PARAMETER = "/zelko/regions";
inline constexpr const char* REPLICATION_KEY_PARAMETER = "/zelko/kms/replication-key-id";
inline constexpr const char* UTILITY_ACCOUNT_PARAMETER = "/zelko/utility-account-id";
inline constexpr const char* OTS_KEY_PARAMETER = "/zelko/kms/zelko-ots-key-id";
inline constexpr const char* SERVICE_NAMESPACE_PARAMETER = "/zelko/defaults/service-namespace";
inline constexpr const char* CLOUD_VERSION_PARAMETER = "/zelko/cloud/version";

// "/zelko/kms/" + alias + "-key-id": where the key id of a KMS alias is published.
std::string kms_key_id_parameter(const std::string& alias);
// "kms-" + alias + "-" + env: the local cache key of that key id.
std::string kms_key_cache_key(const std::string& alias, const RunEnv& env);

// A SecureString exists but the caller may not use its KMS key. The message is AWS's text.
class ParameterUndecryptable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The items of the name-cache table changed after a time (ms since the epoch), the back
// end's own /zelko parameters left out. ConfigDao::get_config_names_after in production.
using ChangedConfigItems = std::function<std::unordered_set<ConfigItem>(long long after_ms)>;

// All parameter names, sorted ascending, without duplicates.
using ParameterNames = std::vector<std::string>;

// A permissions or settings value that must be a JSON list of texts: either its JSON text
// or an already decoded list. Nothing when it is neither.
std::optional<std::vector<std::string>> json_string_list(const nlohmann::json& value);

struct ConfigServiceOptions {
  // Time of the memos (null: the steady clock).
  MemoClock memo_clock;
  // Wall-clock time in ms, compared with the name cache's last full rebuild (null: now).
  std::function<std::int64_t()> now_ms;
};

class ConfigService {
 public:
  static constexpr std::int64_t CACHE_REFRESH_INTERVAL = 604800000;  // seven days, ms
  static constexpr const char* PS_NAME_CACHE_KEY = "parameter_names";
  static constexpr std::int64_t DEFAULT_ZEL_CACHE_DURATION = 604800000;
  static constexpr std::size_t MEMO_ENTRIES = 256;

  ConfigService(ConfigDao config_dao, SsmDao ssm, ReplicationDao replication, CacheManager cache, KmsService kms,
                RunEnv run_env, ConfigServiceOptions options = {});
  // The same over any source of changed name-cache items (an in-memory one in benchmarks).
  ConfigService(ChangedConfigItems changed_items, SsmDao ssm, ReplicationDao replication, CacheManager cache,
                KmsService kms, RunEnv run_env, ConfigServiceOptions options = {});

  ConfigService(const ConfigService&) = delete;
  ConfigService& operator=(const ConfigService&) = delete;

  // ---- names ----------------------------------------------------------------------------

  // "<env>-parameter_names"
  std::string name_cache_key() const;
  // Every parameter name of the environment. Rebuilt in full from the name-cache table when
  // the local list is older than CACHE_REFRESH_INTERVAL; otherwise the local list plus the
  // table's items changed since its last write, which are merged into the file.
  ParameterNames get_parameter_names() const;
  // The same list without copying it; valid as long as the caller holds it.
  std::shared_ptr<const ParameterNames> shared_parameter_names() const;
  // The local list as it stands, asking Zelko Cloud nothing: names others changed since its
  // last write are missing. Null when the list would be rebuilt in full (none yet, or older
  // than CACHE_REFRESH_INTERVAL).
  std::shared_ptr<const ParameterNames> local_parameter_names() const;
  // The names containing `text` anywhere.
  ParameterNames get_parameter_names_by_filter(const std::string& text) const;
  // "/" + first component of every name, distinct, sorted ascending.
  std::vector<std::string> get_root_namespaces() const;

  // ---- parameters -----------------------------------------------------------------------

  // (value, description) of the newest version; (absent, absent) when it does not exist.
  // ParameterUndecryptable when AWS refuses the key ("AccessDeniedException" mentioning
  // ciphertext); no result at all for any other AWS error.
  std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> get_parameter_with_description(
      const std::string& name) const;
  // The record of `version` (0: newest) with is_repl_source and is_repl_dest filled.
  Zel get_zel(const std::string& name, long long version = 0) const;
  // Name and decrypted value; ZelkoValidationError when the parameter does not exist.
  Zel get_zel_simple(const std::string& name) const;
  // get_zel_simple, from the local cache (key: the name) while younger than `max_age_ms`.
  Zel get_zel_with_cache(const std::string& name, std::int64_t max_age_ms = DEFAULT_ZEL_CACHE_DURATION) const;
  void set_zel(const Zel& zel) const;
  void save(const Zel& zel) const;
  // Deletes the mapping whose destination is `name` (if any), then the parameter. ValueError
  // "Cannot delete zel, it is a source of replication!" for a replication source, deleting
  // nothing.
  void delete_(const std::string& name) const;
  // Shares a parameter as the request says (its env_alias is this environment's), with the
  // guards of ParameterSharing; ShareRefused for a refusal. The replication answers about
  // the source and the destination are read afresh afterwards.
  ReplicationConfig share(ShareRequest request, const std::string& service_root) const;
  // The plain text of an encrypted value of `name`, or the value unchanged when it cannot
  // be decrypted.
  std::optional<std::string> decrypt(const std::string& name, const std::optional<std::string>& encrypted) const;

  // ---- memoised -------------------------------------------------------------------------

  // Absent when AWS answers with another error than a refused key (callers treat it as false).
  std::optional<bool> is_encrypted(const std::string& name) const;                               // 30 s
  bool is_replication_source(const std::string& name) const;                                    // 15 s
  bool is_replication_destination(const std::string& name) const;                               // 15 s
  std::string get_replication_key() const;                                                      // 3600 s
  std::optional<ReplicationConfig> get_replication_config(const std::string& name) const;       // 30 s
  std::vector<ReplicationConfig> get_replication_configs_by_source(const std::string& name) const;  // 30 s
  // One key per alias of "/zelko/kms/all-keys", in its order. ValueError "Required parameter
  // /zelko/kms/all-keys is missing!" when it is absent or empty.
  std::vector<KmsKey> get_all_encryption_keys() const;  // 30 s
  // The JSON list of "/zelko/regions".
  std::vector<std::string> get_all_regions() const;  // 30 s
  // The key id of an alias, from the local cache (seven days) or "/zelko/kms/<alias>-key-id".
  std::string get_kms_key_id(const std::string& alias) const;  // 30 s

  // Empties every memo of this object (the service registry does this on eviction).
  void clear_memos() const { memos_.clear_all(); }

  const RunEnv& run_env() const { return run_env_; }
  const CacheManager& cache() const { return cache_; }
  const KmsService& kms() const { return kms_; }
  const ZelService& zel_service() const { return zel_service_; }

 private:
  struct NameSnapshot;
  std::int64_t now_ms() const;
  std::shared_ptr<const ParameterNames> load_names() const;
  std::shared_ptr<const ParameterNames> load_names_now() const;
  // The local list of `key` without asking Zelko Cloud; null when it must be rebuilt.
  std::shared_ptr<const NameSnapshot> local_names(const std::string& key) const;
  std::shared_ptr<const ParameterNames> rebuild_names(const std::string& key) const;

  ChangedConfigItems changed_items_;
  SsmDao ssm_;
  ReplicationDao replication_;
  CacheManager cache_;
  KmsService kms_;
  RunEnv run_env_;
  ZelService zel_service_;
  std::function<std::int64_t()> now_ms_;

  // The decoded name list and the file state it was read from: decoding a large list costs
  // far more than the one look at the file that tells whether it changed.
  mutable std::mutex names_lock_;
  mutable std::shared_ptr<const NameSnapshot> names_;
  // The load under way, which a caller arriving meanwhile waits for instead of asking Zelko
  // Cloud the same question again (a completer's refresh and its command's own listing).
  mutable std::mutex load_lock_;
  mutable std::shared_future<std::shared_ptr<const ParameterNames>> load_in_flight_;

  template <typename K, typename V>
  using Memo = TimedMemo<K, V>;
  mutable MemoGroup memos_;
  mutable Memo<std::string, bool> is_encrypted_memo_;
  mutable Memo<std::string, bool> repl_source_memo_;
  mutable Memo<std::string, bool> repl_dest_memo_;
  mutable Memo<std::monostate, std::string> repl_key_memo_;
  mutable Memo<std::string, std::optional<ReplicationConfig>> repl_config_memo_;
  mutable Memo<std::string, std::vector<ReplicationConfig>> repl_by_source_memo_;
  mutable Memo<std::monostate, std::vector<KmsKey>> all_keys_memo_;
  mutable Memo<std::monostate, std::vector<std::string>> regions_memo_;
  mutable Memo<std::string, std::string> key_id_memo_;
};

}  // namespace zelko
