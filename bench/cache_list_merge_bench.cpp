// The name list is kept current by appending the names a command created and removing
// the ones it deleted, so one small change to a large cached list must cost about as much
// as reading and writing the file once, not a pass over the list per element.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/cache_manager.hpp"

namespace {

using namespace zelko;
using nlohmann::json;

// Realistic parameter names, 30 to 50 characters.
json name_list(int count) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    out.push_back("/app/service-" + std::to_string(i % 997) + "/component-" + std::to_string(i % 7) + "/param-" +
                  std::to_string(i));
  return json(out);
}

// A throw-away HOME, so the user's own cache is never touched.
class ScratchHome {
 public:
  ScratchHome() {
    std::string templ = (std::filesystem::temp_directory_path() / "zelko-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    const char* old = getenv("HOME");
    had_home_ = old != nullptr;
    if (old) old_home_ = old;
    setenv("HOME", dir_.c_str(), 1);
  }
  ~ScratchHome() {
    if (had_home_) {
      setenv("HOME", old_home_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    CacheManager::forget_memos();
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

 private:
  std::filesystem::path dir_;
  std::string old_home_;
  bool had_home_ = false;
};

// Each round adds a name not yet present; the list grows by one per round, which is
// negligible next to its size.
void BM_AppendOneName(benchmark::State& state) {
  ScratchHome home;
  const auto count = static_cast<int>(state.range(0));
  const CacheManager cache("bench");
  cache.write("names", name_list(count));
  int next = 0;
  for (auto _ : state) cache.append("names", json::array({"/app/new/param-" + std::to_string(next++)}));
  state.counters["names"] = static_cast<double>(cache.get_val("names").size());
}
BENCHMARK(BM_AppendOneName)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each round removes a different name that is present.
void BM_RemoveOneName(benchmark::State& state) {
  ScratchHome home;
  const auto count = static_cast<int>(state.range(0));
  const CacheManager cache("bench");
  cache.write("names", name_list(count));
  int next = 0;
  for (auto _ : state) {
    const int i = next++ % count;
    cache.remove("names", json::array({"/app/service-" + std::to_string(i % 997) + "/component-" +
                                       std::to_string(i % 7) + "/param-" + std::to_string(i)}));
  }
  state.counters["names"] = static_cast<double>(cache.get_val("names").size());
}
BENCHMARK(BM_RemoveOneName)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
