#include "data/config_dao.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <mutex>
#include <set>

#include "data/config_dao_support.hpp"

namespace zelko {

namespace {

using AV = aws::AttributeValue;
constexpr std::int64_t DAY_MS = 86'400'000;
// A back end whose clock runs ahead of this machine's may already file a change under
// tomorrow: the last day queried is the one of now plus this much.
constexpr std::int64_t CLOCK_SKEW_MS = 10 * 60 * 1000;

// Tables found without the index in this process, by endpoint, region, identity and name.
std::mutex unindexed_lock;
std::set<std::string>& unindexed_tables() {
  static std::set<std::string> tables;
  return tables;
}

// DynamoDB answers a Query of an index the table lacks, or of one still being built, with a
// ValidationException naming it (emulators say ResourceNotFoundException); a missing table
// names no index and reaches the caller.
bool names_the_index(const aws::AwsServiceError& e) {
  return (e.code() == "ValidationException" || e.code() == "ResourceNotFoundException") &&
         e.message().find(ConfigDao::CHANGE_INDEX) != std::string::npos;
}

// Runs `work(i)` for every i < n, on threads of its own when there are several; gives the
// results in order, or throws the first failure once every one has ended.
template <typename Work>
auto run_all(int n, Work work) -> std::vector<decltype(work(0))> {
  using Result = decltype(work(0));
  std::vector<Result> out;
  if (n == 1) {
    out.push_back(work(0));
    return out;
  }
  std::vector<std::future<Result>> running;
  running.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) running.push_back(std::async(std::launch::async, work, i));
  std::exception_ptr failure;
  for (auto& f : running) {
    try {
      out.push_back(f.get());
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return out;
}

// The items of every page of `request` as records, page by page, less the excluded names.
template <typename Request>
std::vector<ConfigItem> read_items(const aws::DynamoDbClient& ddb, Request request,
                                   const std::vector<std::string>& excluded) {
  std::vector<ConfigItem> out;
  for_each_page(ddb, std::move(request), [&](std::vector<aws::Item> items) {
    for (const auto& item : items) {
      ConfigItem c = ConfigItem::from_item(item);
      const bool drop = std::any_of(excluded.begin(), excluded.end(),
                                    [&c](const std::string& prefix) { return c.name.starts_with(prefix); });
      if (!drop) out.push_back(std::move(c));
    }
  });
  return out;
}

}  // namespace

ConfigDao::ConfigDao(aws::DynamoDbClient ddb, std::optional<int> page_size, std::function<std::int64_t()> now_ms)
    : ddb_(std::move(ddb)), page_size_(page_size), now_ms_(std::move(now_ms)) {}

std::string ConfigDao::change_bucket(std::int64_t ms) {
  using namespace std::chrono;
  const auto day = floor<days>(sys_time<milliseconds>(milliseconds(ms)));
  const year_month_day ymd{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

std::string ConfigDao::table_key() const {
  const aws::ClientConfig& c = ddb_.config();
  std::string identity;
  if (c.credentials) {
    identity = c.credentials->access_key_id;
  } else if (c.credential_provider) {
    identity = std::to_string(reinterpret_cast<std::uintptr_t>(c.credential_provider.get()));
  }
  return c.endpoint.url + "|" + c.endpoint.signing_region + "|" + identity + "|" + TABLE_NAME;
}

std::optional<std::vector<ConfigItem>> ConfigDao::query_changes(long long time,
                                                                const std::vector<std::string>& excluded) const {
  const std::string key = table_key();
  {
    std::lock_guard g(unindexed_lock);
    if (unindexed_tables().contains(key)) return std::nullopt;
  }
  const std::int64_t now = now_ms_ ? now_ms_() : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count();
  const std::int64_t first_day = time / DAY_MS;
  const std::int64_t last_day = std::max(first_day, (now + CLOCK_SKEW_MS) / DAY_MS);
  if (last_day - first_day >= MAX_INDEX_DAYS) return std::nullopt;

  const auto day_items = [&](int i) {
    aws::QueryRequest q;
    q.table_name = TABLE_NAME;
    q.index_name = CHANGE_INDEX;
    q.limit = page_size_;
    q.key_condition_expression = "#cb = :day AND #lu > :t";
    q.expression.names = {{"#cb", "change_bucket"}, {"#lu", "last_updated"}};
    q.expression.values = {{":day", AV::string(change_bucket((first_day + i) * DAY_MS))},
                           {":t", AV::number(static_cast<std::int64_t>(time))}};
    return read_items(ddb_, std::move(q), excluded);
  };
  try {
    std::vector<ConfigItem> out;
    for (auto& items : run_all(static_cast<int>(last_day - first_day + 1), day_items)) {
      std::move(items.begin(), items.end(), std::back_inserter(out));
    }
    return out;
  } catch (const aws::AwsServiceError& e) {
    if (!names_the_index(e)) throw;
    std::lock_guard g(unindexed_lock);
    unindexed_tables().insert(key);
    return std::nullopt;
  }
}

std::vector<ConfigItem> ConfigDao::scan(long long time, const std::vector<std::string>& excluded) const {
  aws::ScanRequest s;
  s.table_name = TABLE_NAME;
  s.limit = page_size_;
  s.filter_expression = "#lu > :t";
  s.expression.names = {{"#lu", "last_updated"}};
  s.expression.values = {{":t", AV::number(static_cast<std::int64_t>(time))}};
  // One Scan, for a check without the index and for a read of everything alike. Reading the
  // table in parallel segments was measured: against the emulator it was no faster, and a cold
  // list of 40,000 names took twice the memory (each segment's pages decoded at once).
  return read_items(ddb_, std::move(s), excluded);
}

std::unordered_set<ConfigItem> ConfigDao::get_config_names_after(long long time,
                                                                 const std::vector<std::string>& excluded) const {
  std::optional<std::vector<ConfigItem>> items;
  if (time > 0) items = query_changes(time, excluded);
  if (!items) items = scan(time, excluded);
  std::unordered_set<ConfigItem> out;
  out.reserve(items->size());
  for (auto& c : *items) out.insert(std::move(c));
  return out;
}

}  // namespace zelko
