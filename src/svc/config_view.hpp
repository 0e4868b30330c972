#pragma once
// What one role may see of an environment's parameters. Zelko Cloud publishes per role the
// namespaces it may see ("/zelko/rbac/<role>/namespaces") and the KMS key aliases it may use
// ("/zelko/rbac/<role>/keys"); this view limits name lists, the name completer, the name
// tree and the choice of keys to them, so that nothing is offered that the user cannot use.
// It only filters what is shown: AWS itself enforces access.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "data/roles.hpp"
#include "data/kms_dao.hpp"
#include "data/run_env.hpp"
#include "data/ssm_dao.hpp"
#include "util/word_completer.hpp"
#include "data/cache_manager.hpp"
#include "svc/config_orchard.hpp"
#include "svc/config_service.hpp"
#include "util/memo.hpp"

namespace zelko {

inline constexpr const char* PROFILE_KEYS_PARAMETER = "/zelko/rbac/profile/keys";

// "/zelko/rbac/" + role + "/namespaces" and "/zelko/rbac/" + role + "/keys".
std::string rbac_namespaces_path(const std::string& role);
std::string rbac_keys_path(const std::string& role);

// The name completer of a view: shared by the prompt that completes with it, by the commands
// that add or remove the names they create or delete, and by the refresh that brings the
// names up to date, possibly from other threads.
class SharedWordCompleter : public std::enable_shared_from_this<SharedWordCompleter> {
 public:
  explicit SharedWordCompleter(WordCompleter completer) : completer_(std::move(completer)) {}

  // Adds a word at the end unless it is already there.
  void add_word(const std::string& word);
  // Removes every occurrence of the word.
  void remove_word(const std::string& word);
  // Replaces the words by `fresh`, keeping what add_word and remove_word did meanwhile: the
  // list they changed may have been read before those changes reached it.
  void refresh_words(const std::vector<std::string>& fresh);
  bool contains(const std::string& word) const;
  // A completer for one prompt that completes from this list as it is at each key press, so
  // that a refresh finishing while the prompt waits is seen. Needs the object to be owned by
  // a shared_ptr, which keeps it alive while the prompt holds the completer.
  WordCompleter live() const;
  std::vector<std::string> candidates(const std::string& word) const;
  std::size_t size() const;

 private:
  mutable std::mutex lock_;
  WordCompleter completer_;
  std::unordered_set<std::string> added_;
  std::unordered_set<std::string> removed_;
};

struct ConfigViewOptions {
  MemoClock memo_clock;  // null: the steady clock
};

class RBACLimitedConfigView {
 public:
  static constexpr std::int64_t CACHE_MAX_AGE = DEFAULT_REFRESH_INTERVAL;  // seven days, ms

  // `profile`: the local AWS profile of a user who works with one (then the keys are those
  // of "/zelko/rbac/profile/keys"); absent otherwise.
  RBACLimitedConfigView(Role role, CacheManager cache, SsmDao ssm, std::shared_ptr<const ConfigService> config,
                        std::optional<std::string> profile = std::nullopt, ConfigViewOptions options = {});

  RBACLimitedConfigView(const RBACLimitedConfigView&) = delete;
  RBACLimitedConfigView& operator=(const RBACLimitedConfigView&) = delete;
  // Lets a refresh of the completer's names still under way go on alone (let_go).
  ~RBACLimitedConfigView();

  // The namespace prefixes the role may see, sorted; [] means no limit. A role without a
  // namespaces parameter sees every root namespace (kept in the local cache for seven days).
  // ValueError "Invalid value found at path: ..." for a value that is not a JSON list of texts.
  std::vector<std::string> get_authorized_namespaces() const;  // 500 s
  // The KMS key aliases the role (or, with a local profile, a profile user) may use, in the
  // parameter's order. ValueError naming the role's keys path when it is missing or invalid.
  std::vector<std::string> get_authorized_kms_keys() const;
  // ValueError "You do not have access to encrypt with the KMS key: <alias>" for an alias
  // outside the role's list, before anything is looked up.
  std::string get_authorized_key_id(const std::string& alias, const RunEnv& env) const;
  std::vector<KmsKey> get_authorized_kms_keys_full(const RunEnv& env) const;  // 500 s
  // Whether the role may look under `prefix`: it starts with one of the role's namespaces,
  // or the role is limited to none.
  bool is_authorized_prefix(const std::string& prefix) const;
  // The names the role may see, under `prefix` when one is given; with `one_level`, only
  // names one level below the prefix (without a prefix: the authorised namespaces
  // themselves). Names under overlapping namespaces are listed once per namespace.
  // ValueError "Provided prefix of <prefix> is not in a valid authorized namespace." for a
  // prefix outside the role's namespaces.
  std::vector<std::string> get_config_names(const std::optional<std::string>& prefix = std::nullopt,
                                            bool one_level = false) const;
  // Completes whole lines with any name containing them; built on first use, then shared.
  // When the local name list is recent enough to use, the completer starts from it at once
  // and the names others changed since are asked for in the background (a failure there
  // leaves the local list, and the view's end does not wait for it); otherwise it is built
  // from the whole list before it returns.
  std::shared_ptr<SharedWordCompleter> get_config_completer() const;
  // The name tree of every name the role may see.
  ConfigOrchard get_config_orchard() const;

  // Empties the memos of this view (the service registry does this on eviction).
  void clear_memos() const { memos_.clear_all(); }

  const Role& role() const { return role_; }
  const std::optional<std::string>& profile() const { return profile_; }

 private:
  std::string namespaces_cache_key() const { return role_.role + "-authed-nses"; }
  std::string keys_cache_key() const { return role_.role + "-authed-keys"; }

  Role role_;
  CacheManager cache_;
  SsmDao ssm_;
  std::shared_ptr<const ConfigService> config_;
  std::optional<std::string> profile_;

  mutable std::mutex completer_lock_;
  mutable std::shared_ptr<SharedWordCompleter> completer_;
  mutable std::thread completer_refresh_;
  std::shared_ptr<std::atomic<bool>> completer_refreshed_ = std::make_shared<std::atomic<bool>>(false);

  mutable MemoGroup memos_;
  mutable TimedMemo<std::monostate, std::vector<std::string>> namespaces_memo_;
  mutable TimedMemo<std::string, std::vector<KmsKey>> keys_full_memo_;
};

}  // namespace zelko
