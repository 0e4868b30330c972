#pragma once
// An in-memory Parameter Store and KMS behind the AWS layer's transport seam, so that the
// services run over their real data-access objects and clients. It counts every request
// by operation and parameter name, which is how the tests see what was (not) asked of AWS.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/encoding.hpp"
#include "aws/http.hpp"
#include "aws/kms.hpp"
#include "aws/session.hpp"
#include "aws/ssm.hpp"
#include "data/config_item.hpp"
#include "data/kms_dao.hpp"
#include "data/replication_dao.hpp"
#include "data/run_env.hpp"
#include "data/ssm_dao.hpp"
#include "data/cache_manager.hpp"
#include "util/value_error.hpp"
#include "svc/config_service.hpp"
#include "svc/kms_service.hpp"
#include "unit/aws/support.hpp"

namespace zelko::test {

class FakeCloud : public aws::HttpTransport {
 public:
  struct Version {
    std::string value;
    std::string type = "String";
    std::optional<std::string> key_id;
    std::string description;
  };

  // Adds a version of a parameter (the first creates it).
  void put(const std::string& name, const std::string& value, const std::string& type = "String",
           std::optional<std::string> key_id = std::nullopt, const std::string& description = "") {
    std::lock_guard g(lock_);
    params_[name].push_back({value, type, std::move(key_id), description});
  }
  void erase(const std::string& name) {
    std::lock_guard g(lock_);
    params_.erase(name);
  }
  // Every read of `name` fails with this AWS error.
  void refuse(const std::string& name, const std::string& code, const std::string& message) {
    std::lock_guard g(lock_);
    refusals_[name] = {code, message};
  }
  void allow(const std::string& name) {
    std::lock_guard g(lock_);
    refusals_.erase(name);
  }
  // KMS gives `plain` for `ciphertext` (raw bytes) only under exactly `context`.
  void ciphertext(const std::string& ciphertext, aws::EncryptionContext context, const std::string& plain) {
    std::lock_guard g(lock_);
    ciphertexts_[ciphertext] = {std::move(context), plain};
  }

  // Requests of an operation ("GetParameter", "Decrypt", ...), optionally for one name.
  std::size_t calls(const std::string& operation, const std::optional<std::string>& name = std::nullopt) const {
    std::lock_guard g(lock_);
    std::size_t n = 0;
    for (const auto& [op, nm] : log_) n += op == operation && (!name || nm == *name);
    return n;
  }
  // Called with each request's operation before it is answered, outside the fake's lock: a
  // test may hold one request there until others have arrived.
  std::function<void(const std::string& operation)> before_answer;

  std::size_t total_calls() const {
    std::lock_guard g(lock_);
    return log_.size();
  }

  aws::HttpResponse send(const aws::HttpRequest& request) override {
    std::string target;
    for (const auto& [k, v] : request.headers) {
      if (aws::iequals(k, "X-Amz-Target")) target = v;
    }
    const auto dot = target.find('.');
    const std::string op = dot == std::string::npos ? target : target.substr(dot + 1);
    const auto in = nlohmann::json::parse(request.body.empty() ? "{}" : request.body);
    const std::string name = in.value("Name", std::string());
    if (before_answer) before_answer(op);
    std::lock_guard g(lock_);
    log_.emplace_back(op, name);
    if (auto r = refusals_.find(name); r != refusals_.end() && !name.empty()) return error(r->second.first, r->second.second);
    if (op == "GetParameter") return get_parameter(name);
    if (op == "GetParameterHistory") return history(name);
    if (op == "DeleteParameter") {
      if (params_.erase(name) == 0) return error("ParameterNotFound", "");
      return ok(nlohmann::json::object());
    }
    if (op == "Decrypt") return decrypt(in);
    // The replication table holds no mappings.
    if (op == "Scan" || op == "Query") return ok({{"Items", nlohmann::json::array()}, {"Count", 0}});
    return error("UnknownOperationException", "the fake cloud does not serve " + target);
  }

 private:
  static aws::HttpResponse ok(const nlohmann::json& body) {
    return {200, {{"Content-Type", "application/x-amz-json-1.1"}}, body.dump()};
  }
  static aws::HttpResponse error(const std::string& code, const std::string& message) {
    return {400, {{"Content-Type", "application/x-amz-json-1.1"}}, nlohmann::json{{"__type", code}, {"message", message}}.dump()};
  }
  static nlohmann::json entry(const std::string& name, const Version& v, std::size_t number) {
    nlohmann::json e{{"Name", name}, {"Type", v.type}, {"Value", v.value}, {"Version", number}, {"Description", v.description}};
    if (v.key_id) e["KeyId"] = *v.key_id;
    return e;
  }
  aws::HttpResponse get_parameter(const std::string& name) const {
    const auto it = params_.find(name);
    if (it == params_.end()) return error("ParameterNotFound", "");
    return ok({{"Parameter", entry(name, it->second.back(), it->second.size())}});
  }
  aws::HttpResponse history(const std::string& name) const {
    const auto it = params_.find(name);
    if (it == params_.end()) return error("ParameterNotFound", "");
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < it->second.size(); ++i) list.push_back(entry(name, it->second[i], i + 1));
    return ok({{"Parameters", list}});
  }
  aws::HttpResponse decrypt(const nlohmann::json& in) const {
    const auto blob = aws::base64_decode(in.value("CiphertextBlob", std::string()));
    aws::EncryptionContext context;
    if (in.contains("EncryptionContext")) context = in["EncryptionContext"].get<aws::EncryptionContext>();
    const auto it = ciphertexts_.find(blob);
    if (it == ciphertexts_.end() || it->second.first != context) return error("InvalidCiphertextException", "");
    return ok({{"Plaintext", aws::base64_encode(it->second.second)}, {"KeyId", "key-1"}});
  }

  mutable std::mutex lock_;
  std::map<std::string, std::vector<Version>> params_;
  std::map<std::string, std::pair<std::string, std::string>> refusals_;
  std::map<std::string, std::pair<aws::EncryptionContext, std::string>> ciphertexts_;
  std::vector<std::pair<std::string, std::string>> log_;
};

// The name-cache table as the service sees it: items changed after a time.
class FakeNameTable {
 public:
  void set(const std::string& name, ConfigState state, long long at) {
    std::lock_guard g(lock_);
    items_[name] = ConfigItem{name, state, at};
  }
  std::unordered_set<ConfigItem> changed_after(long long t) {
    std::unique_lock g(lock_);
    scans_.push_back(t);
    scanned_.notify_all();
    // Bounded, so that a test that forgets to open the gate fails instead of hanging.
    if (!gate_.wait_for(g, std::chrono::seconds(30), [this] { return !held_; })) throw std::runtime_error("scan held");
    if (failing_) throw aws::AwsServiceError("ResourceNotFoundException", "Requested resource not found", 400, "", "Scan");
    std::unordered_set<ConfigItem> out;
    for (const auto& [n, item] : items_) {
      if (item.last_updated > t) out.insert(item);
    }
    return out;
  }
  // Scans wait from now on until open() (as a slow network would hold them).
  void hold() {
    std::lock_guard g(lock_);
    held_ = true;
  }
  void open() {
    std::lock_guard g(lock_);
    held_ = false;
    gate_.notify_all();
  }
  // Scans fail from now on (after the gate).
  void fail() {
    std::lock_guard g(lock_);
    failing_ = true;
  }
  // Waits until `n` scans have begun, at most `limit`.
  bool wait_for_scans(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock g(lock_);
    return scanned_.wait_for(g, limit, [&] { return scans_.size() >= n; });
  }
  // The "changed after" time of every scan so far.
  std::vector<long long> scans() const {
    std::lock_guard g(lock_);
    return scans_;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, ConfigItem> items_;
  std::vector<long long> scans_;
  std::condition_variable gate_;
  std::condition_variable scanned_;
  bool held_ = false;
  bool failing_ = false;
};

// A clock the test moves by hand, for the memos.
struct ManualClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + std::chrono::hours(1));
  MemoClock memo() const {
    return [n = now] { return *n; };
  }
  void advance(std::chrono::milliseconds d) { *now += d; }
};

// Everything a ConfigService of environment "dev" needs, over the fake cloud, a fake name
// table and a cache file in a throw-away directory.
struct ServiceRig {
  std::shared_ptr<FakeCloud> cloud = std::make_shared<FakeCloud>();
  std::shared_ptr<FakeNameTable> table = std::make_shared<FakeNameTable>();
  aws::Session session;
  TempDir dir;
  ManualClock clock;
  std::shared_ptr<std::int64_t> now_ms = std::make_shared<std::int64_t>(0);  // 0: the real time

  ServiceRig() {
    aws::SessionOptions o;
    o.transport = cloud;
    o.credentials = aws::Credentials{"AKIDTEST", "secret", "", std::nullopt, ""};
    o.region = "us-east-1";
    o.sleep = [](std::chrono::milliseconds) {};
    o.random = [] { return 0.5; };
    o.env = env_of({}, dir.path());
    o.max_attempts = 1;
    session = aws::Session(o);
  }

  SsmDao ssm() const {
    RetryOptions r;
    r.sleep = [](std::chrono::milliseconds) {};
    return SsmDao(aws::SsmClient(session), r);
  }
  KmsService kms() const {
    return KmsService(KmsDao(aws::KmsClient(session)), ssm(), std::string("222233334444"), std::string("us-east-1"));
  }
  CacheManager cache(const std::string& name = "svc") const {
    return CacheManager(name, dir.path() / (name + "-cache.json"));
  }
  std::shared_ptr<ConfigService> service(const std::string& cache_name = "svc") const {
    ConfigServiceOptions options;
    options.memo_clock = clock.memo();
    options.now_ms = [n = now_ms]() -> std::int64_t {
      return *n != 0 ? *n : static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
    };
    auto t = table;
    return std::make_shared<ConfigService>([t](long long after) { return t->changed_after(after); }, ssm(),
                                           ReplicationDao(aws::DynamoDbClient(session)), cache(cache_name), kms(),
                                           RunEnv("dev"), options);
  }
};

// The message of the ValueError that f throws, or a marker when it throws none.
template <typename F>
std::string value_error_of(F&& f) {
  try {
    f();
  } catch (const ValueError& e) {
    return e.what();
  }
  return "(no ValueError)";
}

}  // namespace zelko::test
