#include "obs/usage_tracker.hpp"

#include <future>
#include <optional>

#include "util/program.hpp"
#include "obs/obs_api.hpp"
#include "settings/defaults_store.hpp"
#include "util/core_utils.hpp"
#include "util/log.hpp"
#include "util/core_utils.hpp"
#include "util/platform.hpp"

namespace zelko {

namespace {

// Taken while the process loads, so it is the start of the run whatever command counts.
const std::int64_t PROCESS_START_MS = CoreUtils::millis_since_epoch();

// A usage report that cannot be sent must not hold up the end of the run for long.
constexpr std::chrono::milliseconds REPORT_TIMEOUT{5000};

std::optional<ZelkoMetrics> read_record(const CacheManager& cache) {
  const nlohmann::json stored = cache.get_val(AnonymousUsageTracker::CACHE_KEY);
  if (stored.is_null()) return std::nullopt;
  try {
    return stored.get<ZelkoMetrics>();
  } catch (const nlohmann::json::exception&) {
    // A damaged record starts a new counting period rather than stopping the command.
    return std::nullopt;
  }
}

}  // namespace

void ZelkoMetrics::increment_count(const std::string& name) { metrics[name]["count"] = count(name) + 1; }

long long ZelkoMetrics::count(const std::string& name) const {
  auto it = metrics.find(name);
  if (it == metrics.end()) return 0;
  auto c = it->second.find("count");
  return c == it->second.end() ? 0 : c->second;
}

void to_json(nlohmann::json& j, const ZelkoMetrics& m) {
  j = nlohmann::json{{"user_id", m.user_id}, {"metrics", m.metrics}, {"last_report", m.last_report}};
}

void from_json(const nlohmann::json& j, ZelkoMetrics& m) {
  m.user_id = j.at("user_id").get<std::string>();
  m.metrics = j.at("metrics").get<decltype(m.metrics)>();
  m.last_report = j.at("last_report").get<std::int64_t>();
}

std::int64_t AnonymousUsageTracker::process_start_ms() { return PROCESS_START_MS; }

std::string AnonymousUsageTracker::user_id_for(const CLIDefaults* defaults) {
  if (defaults == nullptr) return "NoOne";
  if (!defaults->user_id || defaults->user_id->empty()) return "EmptyDefaults";
  return *defaults->user_id;
}

nlohmann::ordered_json AnonymousUsageTracker::report_body(const ZelkoMetrics& metrics) {
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  for (const auto& [name, fields] : metrics.metrics) counts[name] = metrics.count(name);
  nlohmann::ordered_json body;
  body["metrics"] = counts;
  body["user_id"] = metrics.user_id;
  body["version"] = std::string(VERSION);
  body["platform"] = platform::os_name();
  return body;
}

void AnonymousUsageTracker::report_usage(const ZelkoMetrics& metrics) {
  if ((obs::env_is_true(DISABLE_VARIABLE) || obs::do_not_track())) return;
  try {
    obs::post_json("/v1/log-metrics", report_body(metrics), REPORT_TIMEOUT);
  } catch (const std::exception& e) {
    log::debug("Usage report not sent: {}", e.what());
  }
}

AnonymousUsageTracker::Hooks AnonymousUsageTracker::default_hooks() {
  Hooks hooks;
  hooks.now_ms = [] { return CoreUtils::millis_since_epoch(); };
  hooks.tracking_enabled = [] {
    auto stored = DefaultsStore::stc_get_defaults(true, std::nullopt);
    return stored && stored->usage_tracking;
  };
  hooks.send = &AnonymousUsageTracker::report_usage;
  return hooks;
}

void AnonymousUsageTracker::track_command_usage(const std::string& command_name, const CLIDefaults* defaults,
                                                const std::function<void()>& body) {
  // Checked before the hooks exist: with counting switched off the cache is not even opened.
  if ((obs::env_is_true(DISABLE_VARIABLE) || obs::do_not_track()) || command_name.empty()) {
    body();
    return;
  }
  track_command_usage(command_name, defaults, body, default_hooks());
}

void AnonymousUsageTracker::track_command_usage(const std::string& command_name, const CLIDefaults* defaults,
                                                const std::function<void()>& body, const Hooks& hooks) {
  if ((obs::env_is_true(DISABLE_VARIABLE) || obs::do_not_track()) || command_name.empty()) {
    body();
    return;
  }
  std::future<void> report;
  try {
    ZelkoMetrics record =
        read_record(hooks.cache).value_or(ZelkoMetrics{user_id_for(defaults), {}, process_start_ms()});
    record.increment_count(command_name);
    if (hooks.now_ms() - record.last_report > REPORT_FREQUENCY) {
      // Without consent the stored record stays as it was, so the next run asks again.
      if (hooks.tracking_enabled()) {
        report = std::async(std::launch::async, hooks.send, record);
        hooks.cache.write(CACHE_KEY, ZelkoMetrics{record.user_id, {}, process_start_ms()});
      }
    } else {
      hooks.cache.write(CACHE_KEY, record);
    }
  } catch (const std::exception& e) {
    // Counting is a courtesy to the makers; it never stops the user's command.
    log::debug("Usage not counted: {}", e.what());
  }
  // The run must not end before the report has gone, whether the command succeeds or not.
  struct WaitForReport {
    std::future<void>& pending;
    ~WaitForReport() {
      if (pending.valid()) pending.wait();
    }
  } wait{report};
  body();
}

}  // namespace zelko
