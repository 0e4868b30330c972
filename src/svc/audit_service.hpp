#pragma once
// What happened to the parameters of one environment, from the audit table: searches over
// the whole trail, a user's changes, a parameter's history, the value a deletion removed,
// and the secrets nobody has rotated. Old values are stored as written (ciphertext for a
// SecureString); they are decrypted only for the logs actually shown, through the hydrate
// operations, never for whole results.
//
// One object serves the web interface's request threads and its worker pools at once: its
// state is its memos, which are thread-safe; everything else is read-only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/audit_dao.hpp"
#include "data/audit_log.hpp"
#include "data/cache_manager.hpp"
#include "svc/config_service.hpp"
#include "svc/kms_service.hpp"
#include "util/memo.hpp"

namespace zelko {

// An audit log with the plain text of its value beside the stored one.
struct AuditLogDetails {
  std::string parameter_name;
  long long time = 0;  // ms since the epoch
  std::string action;
  std::string user;
  std::optional<std::string> value{};
  std::optional<std::string> decrypted_value{};
  std::optional<std::string> type{};
  std::optional<std::string> description{};
  std::optional<long long> version{};
  std::optional<std::string> key_id{};

  static AuditLogDetails of(const AuditLog& log, std::optional<std::string> decrypted_value);

  friend bool operator==(const AuditLogDetails&, const AuditLogDetails&) = default;
};

struct AuditServiceOptions {
  MemoClock memo_clock;  // null: the steady clock
};

class AuditService {
 public:
  AuditService(AuditDao audit, std::shared_ptr<const ConfigService> config, KmsService kms, CacheManager cache,
               AuditServiceOptions options = {});

  AuditService(const AuditService&) = delete;
  AuditService& operator=(const AuditService&) = delete;

  // Writes and deletions of the whole table matching every given condition (see
  // AuditDao::find_logs), scanned in AUDIT_SVC_MAX_THREADS parallel segments. With
  // `latest`, only the newest matching log of each parameter.
  std::vector<AuditLog> get_audit_logs_matching(const std::optional<std::string>& filter = std::nullopt,
                                                const std::optional<std::string>& parameter_type = std::nullopt,
                                                std::optional<long long> before = std::nullopt,
                                                std::optional<long long> after = std::nullopt,
                                                bool latest = false) const;  // 500 s, 40 entries
  // Everything one user changed.
  std::vector<AuditLog> get_audit_logs_by_user(const std::string& user,
                                               bool latest = false) const;  // 15 s, 10 entries
  // The newest write of `name` strictly before `time` (ms).
  std::optional<AuditLog> get_audit_log_at_time(const std::string& name,
                                                long long time) const;  // 1000 s, 400 entries
  // Every log of one parameter, oldest first.
  std::vector<AuditLog> get_parameter_logs(const std::string& name) const;

  // The log with a readable value: a deletion shows the value it removed (that of the
  // newest earlier write), a SecureString write its plain text; either stays as stored
  // where the caller may not decrypt it. A log asked for again (hydrated or not) is
  // answered from the memo, keyed by the log's identity (parameter, time, action, user).
  AuditLog hydrate_audit_log(const AuditLog& log) const;  // 1000 s, 400 entries

  // The log of `name` at exactly `time` with its value decrypted beside it (for a
  // deletion, the value it removed); absent when there is no log at that time.
  std::optional<AuditLogDetails> get_audit_log_details(const std::string& name,
                                                       long long time) const;  // 60 s, 500 entries

  // The newest change of every existing SecureString whose newest change lies before
  // `before` (ms; absent or 0: any time), optionally filtered by a text in the name or the
  // user. Replication destinations are left out: their values are rotated at their sources.
  std::vector<AuditLog> get_unrotated_secret_logs(const std::optional<std::string>& filter,
                                                  std::optional<long long> before) const;  // 30 s, 10 entries

  // Empties every memo of this object (the service registry does this on eviction).
  void clear_memos() const { memos_.clear_all(); }

  const ConfigService& config() const { return *config_; }
  const CacheManager& cache() const { return cache_; }

 private:
  AuditDao audit_;
  std::shared_ptr<const ConfigService> config_;
  KmsService kms_;
  CacheManager cache_;

  mutable MemoGroup memos_;
  mutable TimedMemo<std::string, std::vector<AuditLog>> matching_memo_;
  mutable TimedMemo<std::string, std::vector<AuditLog>> by_user_memo_;
  mutable TimedMemo<std::string, std::optional<AuditLog>> at_time_memo_;
  mutable TimedMemo<std::string, AuditLog> hydrate_memo_;
  mutable TimedMemo<std::string, std::optional<AuditLogDetails>> details_memo_;
  mutable TimedMemo<std::string, std::vector<AuditLog>> unrotated_memo_;
};

}  // namespace zelko
