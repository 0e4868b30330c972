// The name list is the hot path of every command that completes or lists names: measured
// here with 100,000 names in the local cache and nothing changed in the name table since
// the last call, so each call is one look at the cache file plus one (empty) scan.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/http.hpp"
#include "aws/session.hpp"
#include "aws/ssm.hpp"
#include "data/config_item.hpp"
#include "data/kms_dao.hpp"
#include "data/replication_dao.hpp"
#include "data/ssm_dao.hpp"
#include "data/cache_manager.hpp"
#include "svc/config_service.hpp"
#include "svc/config_view.hpp"
#include "svc/kms_service.hpp"

namespace {

using namespace zelko;
using nlohmann::json;

constexpr int NAME_COUNT = 100000;

// Parameter Store as far as the view asks it: the role's namespaces parameter.
class NamespacesOnly : public aws::HttpTransport {
 public:
  aws::HttpResponse send(const aws::HttpRequest& request) override {
    const auto in = json::parse(request.body);
    if (in.value("Name", "") == "/zelko/rbac/bench/namespaces") {
      return {200, {}, json{{"Parameter", {{"Name", "/zelko/rbac/bench/namespaces"}, {"Type", "String"},
                                           {"Value", R"(["/shared/", "/app/"])"}, {"Version", 1}}}}.dump()};
    }
    return {400, {}, json{{"__type", "ParameterNotFound"}}.dump()};
  }
};

// /app/ 60 %, /shared/ 20 %, /infra/ 20 %: realistic lengths (30 to 50 characters).
std::vector<std::string> names() {
  std::vector<std::string> out;
  out.reserve(NAME_COUNT);
  for (int i = 0; i < NAME_COUNT; ++i) {
    const int r = i % 10;
    const std::string root = r < 6 ? "/app/" : r < 8 ? "/shared/" : "/infra/";
    out.push_back(root + "service-" + std::to_string(i % 997) + "/component-" + std::to_string(i % 7) + "/param-" +
                  std::to_string(i));
  }
  return out;
}

struct Fixture {
  std::filesystem::path dir;
  aws::Session session;
  std::shared_ptr<std::size_t> scans = std::make_shared<std::size_t>(0);

  Fixture() {
    std::string templ = (std::filesystem::temp_directory_path() / "zelko-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = templ;
    setenv("HOME", dir.c_str(), 1);
    aws::SessionOptions o;
    o.transport = std::make_shared<NamespacesOnly>();
    o.credentials = aws::Credentials{"AKIDBENCH", "secret", "", std::nullopt, ""};
    o.region = "us-east-1";
    o.max_attempts = 1;
    session = aws::Session(o);
    // The list as a full rebuild leaves it: sorted, with last_refresh = last_write = now.
    auto all = names();
    std::sort(all.begin(), all.end());
    cache().write("bench-parameter_names", json(all));
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  CacheManager cache() const { return CacheManager("bench", dir / "bench-cache.json"); }
  SsmDao ssm() const { return SsmDao(aws::SsmClient(session)); }

  std::shared_ptr<ConfigService> service() const {
    auto counter = scans;
    // The name table with nothing changed since the last call.
    ChangedConfigItems unchanged = [counter](long long) {
      ++*counter;
      return std::unordered_set<ConfigItem>{};
    };
    return std::make_shared<ConfigService>(
        unchanged, ssm(), ReplicationDao(aws::DynamoDbClient(session)), cache(),
        KmsService(KmsDao(aws::KmsClient(session)), ssm(), std::string("1"), std::string("us-east-1")),
        RunEnv("bench"));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Steady state of a long-lived process (the web interface): the decoded list is reused
// while the cache file is unchanged; the call copies it out.
void BM_GetParameterNames(benchmark::State& state) {
  const auto svc = fixture().service();
  svc->get_parameter_names();
  for (auto _ : state) benchmark::DoNotOptimize(svc->get_parameter_names());
  state.counters["names"] = static_cast<double>(svc->get_parameter_names().size());
}
BENCHMARK(BM_GetParameterNames)->Unit(benchmark::kMillisecond);

// The same without the copy.
void BM_SharedParameterNames(benchmark::State& state) {
  const auto svc = fixture().service();
  svc->get_parameter_names();
  for (auto _ : state) benchmark::DoNotOptimize(svc->shared_parameter_names());
}
BENCHMARK(BM_SharedParameterNames)->Unit(benchmark::kMillisecond);

// The first call of a command-line run: a new service decodes the file (the file text is
// still in the process's memory, as after any earlier read of the cache).
void BM_GetParameterNamesFirstCall(benchmark::State& state) {
  for (auto _ : state) {
    const auto svc = fixture().service();
    benchmark::DoNotOptimize(svc->get_parameter_names());
  }
}
BENCHMARK(BM_GetParameterNamesFirstCall)->Unit(benchmark::kMillisecond);

// What the first call is made of: one CacheManager::get of the 100k-name file.
void BM_CacheGetOfTheNameList(benchmark::State& state) {
  const auto cache = fixture().cache();
  for (auto _ : state) benchmark::DoNotOptimize(cache.get("bench-parameter_names"));
}
BENCHMARK(BM_CacheGetOfTheNameList)->Unit(benchmark::kMillisecond);

// A role limited to two namespaces (80,000 of the names), permissions memoised.
void BM_ConfigNamesTwoNamespaces(benchmark::State& state) {
  const auto svc = fixture().service();
  const RBACLimitedConfigView view(Role("bench"), fixture().cache(), fixture().ssm(), svc);
  std::size_t n = view.get_config_names().size();
  for (auto _ : state) benchmark::DoNotOptimize(view.get_config_names());
  state.counters["names"] = static_cast<double>(n);
}
BENCHMARK(BM_ConfigNamesTwoNamespaces)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
