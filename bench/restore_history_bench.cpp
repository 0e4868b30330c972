// A point-in-time restore reads every audit entry under a prefix and builds one history per
// parameter, oldest first. Measured here for one parameter with a long history (1,000 to
// 10,000 entries), with its entries in time order (as a scan gives one partition) and
// shuffled (a table written out of order): once grouped as the restore does, and once added
// one entry at a time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "data/audit_log.hpp"

namespace {

using namespace zelko;

std::vector<RestoreConfig> scanned_entries(long long count, bool shuffled) {
  std::vector<RestoreConfig> out;
  out.reserve(static_cast<std::size_t>(count));
  for (long long i = 0; i < count; ++i) {
    RestoreConfig c;
    c.ps_name = "/app/orders/feature-flags";
    c.ps_time = std::to_string(1736244000000LL + i * 60'000);
    c.ps_action = i % 50 == 49 ? AuditLog::Action::DELETE : AuditLog::Action::PUT;
    c.ps_type = AuditLog::Type::STRING;
    c.ps_value = R"({"new-checkout": )" + std::string(i % 2 == 0 ? "true" : "false") + "}";
    c.ps_description = "Feature switches of the orders service";
    c.ps_version = std::to_string(i + 1);
    c.ps_user = "jane.doe";
    out.push_back(std::move(c));
  }
  if (shuffled) std::shuffle(out.begin(), out.end(), std::mt19937(7));
  return out;
}

void BM_GroupedAsTheRestoreDoes(benchmark::State& state) {
  const auto entries = scanned_entries(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    // The restore hands over the entries it scanned; copying them is not part of the work.
    state.PauseTiming();
    std::vector<RestoreConfig> scanned = entries;
    state.ResumeTiming();
    PSHistory grouped = PSHistory::of(std::move(scanned));
    benchmark::DoNotOptimize(grouped);
  }
}
BENCHMARK(BM_GroupedAsTheRestoreDoes)
    ->ArgNames({"entries", "shuffled"})
    ->ArgsProduct({{1000, 8000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_AddedOneAtATime(benchmark::State& state) {
  const auto entries = scanned_entries(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    ParameterHistory history;
    for (const auto& c : entries) history.add(c);
    benchmark::DoNotOptimize(history);
  }
}
BENCHMARK(BM_AddedOneAtATime)
    ->ArgNames({"entries", "shuffled"})
    ->ArgsProduct({{1000, 8000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
