#include "svc/usage_tracking_service.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "svc/memo_key.hpp"
#include "svc/text_filter.hpp"

namespace zelko {

namespace {

using std::chrono::seconds;

constexpr MemoLimits USAGE_LOGS{seconds(20), 10};
constexpr MemoLimits USER_ACTIVITY{seconds(20), 50};
constexpr MemoLimits PARAMETER_ACTIVITY{seconds(120), 10};
constexpr MemoLimits HYDRATE{seconds(500), 400};

std::vector<UserLog> by_time(std::vector<UserLog> logs) {
  std::stable_sort(logs.begin(), logs.end());
  return logs;
}

}  // namespace

UsageTrackingService::UsageTrackingService(UsageTrackerDao usage, std::shared_ptr<const AuditService> audit,
                                           UserCacheDao users, std::shared_ptr<const ConfigService> config,
                                           KmsService kms, CacheManager cache, UsageTrackingServiceOptions options)
    : usage_(std::move(usage)),
      audit_(std::move(audit)),
      users_(std::move(users)),
      config_(std::move(config)),
      kms_(std::move(kms)),
      cache_(std::move(cache)),
      kms_keys_(config_->get_all_encryption_keys()),
      usage_logs_memo_(USAGE_LOGS.ttl, USAGE_LOGS.entries, options.memo_clock),
      user_activity_memo_(USER_ACTIVITY.ttl, USER_ACTIVITY.entries, options.memo_clock),
      parameter_activity_memo_(PARAMETER_ACTIVITY.ttl, PARAMETER_ACTIVITY.entries, options.memo_clock),
      hydrate_memo_(HYDRATE.ttl, HYDRATE.entries, options.memo_clock) {
  for (const auto& key : kms_keys_) keys_by_id_.emplace(key.id, key);
  memos_.track(usage_logs_memo_);
  memos_.track(user_activity_memo_);
  memos_.track(parameter_activity_memo_);
  memos_.track(hydrate_memo_);
}

std::optional<KmsKey> UsageTrackingService::key_of(const std::optional<std::string>& key_id) const {
  if (!key_id) return std::nullopt;
  const auto it = keys_by_id_.find(*key_id);
  if (it == keys_by_id_.end()) return std::nullopt;
  return it->second;
}

UserLog UsageTrackingService::to_user_log(const AuditLog& log) const {
  return UserLog::from_audit_log(log, key_of(log.key_id));
}

// The rule: a parameter counts as "not retrieved since T" when it exists and no read of
// it lies at or after T. Each such parameter appears once: as its newest read before T,
// or, when it was never read at all, as the placeholder UsageLog::empty. Parameters read
// at or after T do not appear, even if they were also read before. A read exactly at T
// counts as a retrieval since T.
//
// The filter narrows that list and never changes which read stands for a parameter: a
// read is kept when its parameter name or its user contains the filter (what the table's
// own filter tests), a placeholder when the text of any of its fields does (so "N/A"
// finds the parameters never read). Both queries therefore run unfiltered: filtered at
// the table, a read since T by a user the filter does not name would go unseen and the
// parameter would be reported as unread, and the newest read before T would become the
// newest read by the filtered user.
std::vector<UsageLog> UsageTrackingService::get_usage_logs(long long not_retrieved_since,
                                                           const std::optional<std::string>& filter) const {
  return usage_logs_memo_.get_or_compute(memo_key(not_retrieved_since, filter), [&] {
    const long long since = not_retrieved_since;
    std::set<std::string> read_since;
    const long long just_before = since == LLONG_MIN ? since : since - 1;
    for (const UsageLog& log : usage_.find_logs_by_time(std::nullopt, just_before, std::nullopt, std::nullopt)) {
      read_since.insert(log.parameter_name);
    }

    std::map<std::string, UsageLog> newest_before;
    for (const UsageLog& log : usage_.find_logs_by_time(since, std::nullopt, std::nullopt, read_since)) {
      auto [it, inserted] = newest_before.try_emplace(log.parameter_name, log);
      if (!inserted && it->second.last_updated < log.last_updated) it->second = log;
    }

    std::vector<UsageLog> reads;
    std::vector<UsageLog> never_read;
    const auto names = config_->shared_parameter_names();
    for (const auto& name : *names) {
      if (read_since.count(name) != 0) continue;
      if (const auto it = newest_before.find(name); it != newest_before.end()) {
        const UsageLog& read = it->second;
        if (filter_matches(filter, {read.parameter_name, read.user})) reads.push_back(read);
      } else {
        UsageLog placeholder = UsageLog::empty(name);
        const std::string time = std::to_string(placeholder.last_updated);
        if (filter_matches(filter, {placeholder.parameter_name, time, placeholder.user, placeholder.action})) {
          never_read.push_back(std::move(placeholder));
        }
      }
    }
    // The longest unread first; the caller sorts and pages as it likes.
    std::stable_sort(reads.begin(), reads.end());
    reads.insert(reads.end(), std::make_move_iterator(never_read.begin()), std::make_move_iterator(never_read.end()));
    return reads;
  });
}

std::vector<UserLog> UsageTrackingService::get_user_activity(const std::string& user) const {
  return user_activity_memo_.get_or_compute(memo_key(user), [&] {
    // The audit query runs while the reads are paged in.
    auto changes = std::async(std::launch::async, [&] { return audit_->get_audit_logs_by_user(user); });
    std::vector<UserLog> reads;
    for (const UsageLog& log : usage_.find_logs_by_user(user, std::nullopt))
      reads.push_back(UserLog::from_usage_log(log));
    std::vector<UserLog> out;
    for (const AuditLog& log : changes.get()) out.push_back(to_user_log(log));
    out.insert(out.end(), std::make_move_iterator(reads.begin()), std::make_move_iterator(reads.end()));
    return by_time(std::move(out));
  });
}

std::vector<UserLog> UsageTrackingService::get_parameter_activity(const std::string& name) const {
  return parameter_activity_memo_.get_or_compute(memo_key(name), [&] {
    auto changes = std::async(std::launch::async, [&] { return audit_->get_parameter_logs(name); });
    std::vector<UserLog> out;
    for (const UsageLog& log : usage_.find_by_parameter(name)) out.push_back(UserLog::from_usage_log(log));
    for (const AuditLog& log : changes.get()) out.push_back(to_user_log(log));
    return by_time(std::move(out));
  });
}

UserLog UsageTrackingService::hydrate_user_log(const UserLog& log) const {
  return hydrate_memo_.get_or_compute(memo_key(log.user, log.parameter, log.time, log.action), [&] {
    UserLog hydrated = log;
    if (!log.value) {
      // A read or a deletion: the value in force at its time.
      if (auto write = audit_->get_audit_log_at_time(log.parameter, log.time)) {
        hydrated.key = key_of(write->key_id);
        hydrated.value = hydrated.key ? kms_.safe_decrypt_parameter(log.parameter, write->value) : write->value;
      }
    } else if (log.key) {
      hydrated.value = kms_.safe_decrypt_parameter(log.parameter, log.value);
    }
    return hydrated;
  });
}

std::vector<std::string> UsageTrackingService::get_user_list() const {
  const auto users = users_.get_all_users();
  return {users.begin(), users.end()};
}

std::vector<UsageLog> UsageTrackingService::get_user_usage_logs(const std::string& user,
                                                                const std::optional<std::string>& filter) const {
  std::vector<UsageLog> out;
  for (const UsageLog& log : usage_.find_logs_by_user(user, filter)) out.push_back(log);
  return out;
}

}  // namespace zelko
