#pragma once
// Who read and changed what, from the usage tracker (reads), the audit table (writes and
// deletions) and the user cache of one environment: a user's or a parameter's activity
// as one time line, and the parameters nobody reads any more. A read carries no value of
// its own; hydrating it shows the value that was current when it happened.
//
// One object serves the web interface's request threads and its worker pools at once: its
// state is its memos, which are thread-safe; everything else is read-only.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/kms_dao.hpp"
#include "data/usage_log.hpp"
#include "data/usage_tracker_dao.hpp"
#include "data/user_cache_dao.hpp"
#include "data/user_log.hpp"
#include "svc/audit_service.hpp"
#include "data/cache_manager.hpp"
#include "svc/config_service.hpp"
#include "svc/kms_service.hpp"
#include "util/memo.hpp"

namespace zelko {

struct UsageTrackingServiceOptions {
  MemoClock memo_clock;  // null: the steady clock
};

class UsageTrackingService {
 public:
  // Reads the environment's KMS keys once, here: ValueError "Required parameter
  // /zelko/kms/all-keys is missing!" where Zelko Cloud's key list is not installed.
  UsageTrackingService(UsageTrackerDao usage, std::shared_ptr<const AuditService> audit, UserCacheDao users,
                       std::shared_ptr<const ConfigService> config, KmsService kms, CacheManager cache,
                       UsageTrackingServiceOptions options = {});

  UsageTrackingService(const UsageTrackingService&) = delete;
  UsageTrackingService& operator=(const UsageTrackingService&) = delete;

  // The existing parameters that nobody has read since `not_retrieved_since` (ms): for each
  // one its newest read before that time, then a placeholder (UsageLog::empty) for each
  // one never read at all. See the definition for the exact rule and the filter.
  std::vector<UsageLog> get_usage_logs(long long not_retrieved_since,
                                       const std::optional<std::string>& filter) const;  // 20 s, 10 entries
  // The user's writes, deletions and reads, oldest first.
  std::vector<UserLog> get_user_activity(const std::string& user) const;  // 20 s, 50 entries
  // The parameter's reads, writes and deletions, oldest first.
  std::vector<UserLog> get_parameter_activity(const std::string& name) const;  // 120 s, 10 entries
  // The log with a readable value: a read or a deletion shows the value current at its
  // time (that of the newest earlier write) with that write's key; a SecureString write
  // its plain text. A value the caller may not decrypt stays as stored. A log asked for
  // again (hydrated or not) is answered from the memo, keyed by its identity (user,
  // parameter, time, action).
  UserLog hydrate_user_log(const UserLog& log) const;  // 500 s, 400 entries
  // Every user name the back end has seen, sorted.
  std::vector<std::string> get_user_list() const;
  // The user's reads, oldest first; with a filter, of parameters whose name contains it.
  std::vector<UsageLog> get_user_usage_logs(const std::string& user, const std::optional<std::string>& filter) const;

  // The environment's keys, as read at construction.
  const std::vector<KmsKey>& kms_keys() const { return kms_keys_; }

  // Empties every memo of this object (the service registry does this on eviction).
  void clear_memos() const { memos_.clear_all(); }

  const CacheManager& cache() const { return cache_; }

 private:
  std::optional<KmsKey> key_of(const std::optional<std::string>& key_id) const;
  UserLog to_user_log(const AuditLog& log) const;

  UsageTrackerDao usage_;
  std::shared_ptr<const AuditService> audit_;
  UserCacheDao users_;
  std::shared_ptr<const ConfigService> config_;
  KmsService kms_;
  CacheManager cache_;
  std::vector<KmsKey> kms_keys_;
  // The keys by id: the key of a log is looked up for every log of an activity.
  std::unordered_map<std::string, KmsKey> keys_by_id_;

  mutable MemoGroup memos_;
  mutable TimedMemo<std::string, std::vector<UsageLog>> usage_logs_memo_;
  mutable TimedMemo<std::string, std::vector<UserLog>> user_activity_memo_;
  mutable TimedMemo<std::string, std::vector<UserLog>> parameter_activity_memo_;
  mutable TimedMemo<std::string, UserLog> hydrate_memo_;
};

}  // namespace zelko
