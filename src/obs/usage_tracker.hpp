#pragma once
// Anonymous usage counts: every tracked command run adds one to its name's count in a local
// record, and about every five minutes of use the counts are sent to the observability API,
// when the user has usage tracking switched on.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "settings/cli_defaults.hpp"
#include "data/cache_manager.hpp"

namespace zelko {

// The usage record: counts per command name since `last_report` (ms since the epoch).
struct ZelkoMetrics {
  std::string user_id;
  std::map<std::string, std::map<std::string, long long>> metrics;
  std::int64_t last_report = 0;

  void increment_count(const std::string& name);
  // The count under a name, 0 when missing.
  long long count(const std::string& name) const;
};

void to_json(nlohmann::json& j, const ZelkoMetrics& m);
void from_json(const nlohmann::json& j, ZelkoMetrics& m);

class AnonymousUsageTracker {
 public:
  static constexpr std::int64_t REPORT_FREQUENCY = 300000;  // five minutes, ms
  static constexpr const char* CACHE_NAME = "usage-metrics";
  static constexpr const char* CACHE_KEY = "metrics";
  static constexpr const char* DISABLE_VARIABLE = "ZELKO_DISABLE_METRICS";

  // The user id counted for a command: its defaults' user id, "EmptyDefaults" for defaults
  // without one, "NoOne" when the command has no defaults at all.
  static std::string user_id_for(const CLIDefaults* defaults);

  // Runs `body`, counting it under `command_name` (nothing is counted for an empty name).
  static void track_command_usage(const std::string& command_name, const CLIDefaults* defaults,
                                  const std::function<void()>& body);
  // Sends one usage report; failures are silent.
  static void report_usage(const ZelkoMetrics& metrics);
  // The body of "/v1/log-metrics".
  static nlohmann::ordered_json report_body(const ZelkoMetrics& metrics);

  // When this process started, ms since the epoch: the start of a counting period.
  static std::int64_t process_start_ms();

  // The seams of track_command_usage: where the record lives, what "now" is, whether the
  // stored defaults allow reporting, and how a report is sent.
  struct Hooks {
    CacheManager cache{CACHE_NAME};
    std::function<std::int64_t()> now_ms;
    std::function<bool()> tracking_enabled;
    std::function<void(const ZelkoMetrics&)> send;
  };
  static Hooks default_hooks();
  static void track_command_usage(const std::string& command_name, const CLIDefaults* defaults,
                                  const std::function<void()>& body, const Hooks& hooks);
};

}  // namespace zelko
