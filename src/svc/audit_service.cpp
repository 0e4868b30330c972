#include "svc/audit_service.hpp"

#include <algorithm>
#include <cstddef>
#include <future>
#include <utility>

#include "util/program.hpp"
#include "svc/memo_key.hpp"
#include "svc/text_filter.hpp"
#include "util/thread_pool.hpp"

namespace zelko {

namespace {

using std::chrono::seconds;

constexpr MemoLimits MATCHING{seconds(500), 40};
constexpr MemoLimits BY_USER{seconds(15), 10};
constexpr MemoLimits AT_TIME{seconds(1000), 400};
constexpr MemoLimits HYDRATE{seconds(1000), 400};
constexpr MemoLimits DETAILS{seconds(60), 500};
constexpr MemoLimits UNROTATED{seconds(30), 10};

}  // namespace

AuditLogDetails AuditLogDetails::of(const AuditLog& log, std::optional<std::string> decrypted_value) {
  return AuditLogDetails{log.parameter_name,         log.time, log.action,      log.user,    log.value,
                         std::move(decrypted_value), log.type, log.description, log.version, log.key_id};
}

AuditService::AuditService(AuditDao audit, std::shared_ptr<const ConfigService> config, KmsService kms,
                           CacheManager cache, AuditServiceOptions options)
    : audit_(std::move(audit)),
      config_(std::move(config)),
      kms_(std::move(kms)),
      cache_(std::move(cache)),
      matching_memo_(MATCHING.ttl, MATCHING.entries, options.memo_clock),
      by_user_memo_(BY_USER.ttl, BY_USER.entries, options.memo_clock),
      at_time_memo_(AT_TIME.ttl, AT_TIME.entries, options.memo_clock),
      hydrate_memo_(HYDRATE.ttl, HYDRATE.entries, options.memo_clock),
      details_memo_(DETAILS.ttl, DETAILS.entries, options.memo_clock),
      unrotated_memo_(UNROTATED.ttl, UNROTATED.entries, options.memo_clock) {
  memos_.track(matching_memo_);
  memos_.track(by_user_memo_);
  memos_.track(at_time_memo_);
  memos_.track(hydrate_memo_);
  memos_.track(details_memo_);
  memos_.track(unrotated_memo_);
}

std::vector<AuditLog> AuditService::get_audit_logs_matching(const std::optional<std::string>& filter,
                                                            const std::optional<std::string>& parameter_type,
                                                            std::optional<long long> before,
                                                            std::optional<long long> after, bool latest) const {
  // Paging through a result in the web interface asks again for every page: the memo
  // spares a whole-table scan each time.
  return matching_memo_.get_or_compute(memo_key(filter, parameter_type, before, after, latest), [&] {
    return audit_.find_logs_parallel(AUDIT_SVC_MAX_THREADS, filter, parameter_type, before, after, std::nullopt,
                                     latest);
  });
}

std::vector<AuditLog> AuditService::get_audit_logs_by_user(const std::string& user, bool latest) const {
  return by_user_memo_.get_or_compute(memo_key(user, latest), [&] { return audit_.find_by_user(user, latest); });
}

std::optional<AuditLog> AuditService::get_audit_log_at_time(const std::string& name, long long time) const {
  return at_time_memo_.get_or_compute(memo_key(name, time), [&] { return audit_.get_put_log_before(name, time); });
}

std::vector<AuditLog> AuditService::get_parameter_logs(const std::string& name) const {
  return audit_.get_audit_logs(name);
}

AuditLog AuditService::hydrate_audit_log(const AuditLog& log) const {
  return hydrate_memo_.get_or_compute(memo_key(log.parameter_name, log.time, log.action, log.user), [&] {
    AuditLog hydrated = log;
    if (log.action == AuditLog::Action::DELETE) {
      if (auto write = get_audit_log_at_time(log.parameter_name, log.time)) {
        hydrated.value = kms_.safe_decrypt_parameter(log.parameter_name, write->value);
      }
    } else if (log.value && log.key_id) {
      hydrated.value = kms_.safe_decrypt_parameter(log.parameter_name, log.value);
    }
    return hydrated;
  });
}

std::optional<AuditLogDetails> AuditService::get_audit_log_details(const std::string& name, long long time) const {
  return details_memo_.get_or_compute(memo_key(name, time), [&]() -> std::optional<AuditLogDetails> {
    auto log = audit_.get_log(name, time);
    if (!log) return std::nullopt;
    if (log->action == AuditLog::Action::DELETE) {
      const auto write = get_audit_log_at_time(name, time);
      log->value = write ? write->value : std::nullopt;
    }
    auto decrypted = kms_.safe_decrypt_parameter(name, log->value);
    return AuditLogDetails::of(*log, std::move(decrypted));
  });
}

std::vector<AuditLog> AuditService::get_unrotated_secret_logs(const std::optional<std::string>& filter,
                                                              std::optional<long long> before) const {
  return unrotated_memo_.get_or_compute(memo_key(filter, before), [&] {
    // The newest write of every secret, over all time and all users. Bounding the scan by
    // the cut-off or by the filter would instead find the newest write *before* the
    // cut-off (or by the filtered user), and report a secret rotated after it as unrotated.
    // This answer is the same for every filter and cut-off, so it is memoised once for all.
    const auto newest =
        get_audit_logs_matching(std::nullopt, std::string(AuditLog::Type::SECURE_STRING), std::nullopt, std::nullopt,
                                /*latest=*/true);
    const bool cut_off = before && *before != 0;
    const auto names = config_->shared_parameter_names();  // sorted
    std::vector<AuditLog> kept;
    for (const auto& log : newest) {
      if (cut_off && log.time >= *before) continue;
      if (!filter_matches(filter, {log.parameter_name, log.user})) continue;
      // A secret deleted since its last write no longer exists and needs no rotation.
      if (!std::binary_search(names->begin(), names->end(), log.parameter_name)) continue;
      kept.push_back(log);
    }
    if (kept.empty()) return kept;

    // A destination's value is written by replication from its source: rotating the
    // source rotates it. The look-ups are one query each, so they run side by side.
    ThreadPool pool(std::min<std::size_t>(static_cast<std::size_t>(AUDIT_SVC_MAX_THREADS), kept.size()));
    std::vector<std::future<bool>> destinations;
    destinations.reserve(kept.size());
    for (const auto& log : kept) {
      destinations.push_back(
          pool.submit([this, &log] { return config_->is_replication_destination(log.parameter_name); }));
    }
    std::vector<AuditLog> out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!destinations[i].get()) out.push_back(std::move(kept[i]));
    }
    return out;
  });
}

}  // namespace zelko
