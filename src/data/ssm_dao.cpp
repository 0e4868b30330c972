#include "data/ssm_dao.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>

#include "aws/errors.hpp"
#include "util/collection_utils.hpp"
#include "util/value_error.hpp"
#include "util/gauged_pool.hpp"
#include "util/log.hpp"
#include "util/thread_pool.hpp"

namespace zelko {

namespace {

using nlohmann::json;

constexpr const char* INTELLIGENT_TIERING = "Intelligent-Tiering";

bool is_not_found(const aws::AwsServiceError& e) { return aws::classify(e) == aws::ServiceErrorKind::not_found; }

// ['/a', '/b'], the way messages render a list of texts.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + items[i] + "'";
  }
  return out + "]";
}

// A listing answer without its list is malformed: read as empty it would hide every name.
aws::AwsResponseError lookup_failure(const std::vector<std::string>& prefixes) {
  return aws::AwsResponseError("Failed to lookup parameters with prefix: " + quoted_list(prefixes) +
                               ": The answer to DescribeParameters is malformed: it has no array Parameters");
}

std::optional<std::string> next_token_of(const json& answer) {
  const auto it = answer.find("NextToken");
  if (it == answer.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// The entry's Version as a number; -1 when it has none (the empty map of "no such version").
long long version_of(const json& entry) {
  const auto it = entry.find("Version");
  if (it == entry.end()) return -1;
  if (it->is_number_integer() || it->is_number_unsigned()) return it->get<long long>();
  if (it->is_string()) {
    try {
      return std::stoll(it->get<std::string>());
    } catch (const std::exception&) {
      return -1;
    }
  }
  return -1;
}

std::optional<std::string> text_of(const json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// DeleteParameter with its answer checked as the service documents it: status 200 and a JSON
// object. The typed client only reports that the status was a success; an empty body or a
// JSON array is a damaged answer, never a deletion. `lost` is set when any attempt's answer
// was lost or damaged: the service may have acted on that attempt.
class DeleteSsmClient : public aws::SsmClient {
 public:
  DeleteSsmClient(aws::ClientConfig config, std::shared_ptr<std::atomic<bool>> lost)
      : aws::SsmClient(watched(std::move(config), lost)), lost_(std::move(lost)) {}

  void delete_parameter(const std::string& name) const {
    Call c;
    c.operation = "DeleteParameter";
    c.headers = {{"Content-Type", "application/x-amz-json-1.1"}, {"X-Amz-Target", "AmazonSSM.DeleteParameter"}};
    c.body = json{{"Name", name}}.dump();
    c.check = [lost = lost_](const aws::HttpResponse& r) -> std::optional<std::string> {
      std::optional<std::string> damage;
      if (r.status != 200) {
        damage = "came with HTTP status " + std::to_string(r.status) + ", not 200";
      } else {
        const json body = json::parse(r.body, nullptr, false);
        if (body.is_discarded()) {
          damage = trim(r.body).empty() ? "came with an empty body" : "was cut short or is not valid JSON";
        } else if (!body.is_object()) {
          damage = "is not a JSON object";
        }
      }
      if (damage) *lost = true;
      return damage;
    };
    perform(c, &aws::parse_json_error);
  }

 private:
  // Notes an exchange that may have reached the service but brought no answer back.
  class WatchedTransport : public aws::HttpTransport {
   public:
    WatchedTransport(std::shared_ptr<aws::HttpTransport> inner, std::shared_ptr<std::atomic<bool>> lost)
        : inner_(std::move(inner)), lost_(std::move(lost)) {}
    aws::HttpResponse send(const aws::HttpRequest& request) override {
      try {
        return inner_->send(request);
      } catch (const aws::AwsAnswerLostError&) {
        *lost_ = true;
        throw;
      }
    }

   private:
    std::shared_ptr<aws::HttpTransport> inner_;
    std::shared_ptr<std::atomic<bool>> lost_;
  };

  static aws::ClientConfig watched(aws::ClientConfig config, const std::shared_ptr<std::atomic<bool>>& lost) {
    config.transport = std::make_shared<WatchedTransport>(config.transport, lost);
    return config;
  }

  std::shared_ptr<std::atomic<bool>> lost_;
};

// The state of one get_all_param_names_fast call, shared by the calling thread and the
// workers. Subtree listings never wait on each other: a worker submits the subtrees it
// finds and moves on, so a fixed pool of workers cannot deadlock however deep the tree is.
class NameListing {
 public:
  using PageFetch = std::function<json(const std::vector<std::string>&, const std::optional<std::string>&)>;

  explicit NameListing(PageFetch fetch) : fetch_(std::move(fetch)) {}

  std::set<std::string> run(const std::vector<std::string>& prefixes) {
    try {
      std::optional<std::string> token;
      do {
        const json page = fetch_page(prefixes, token);
        const std::vector<std::string> names = collect(page);
        for (const auto& prefix : prefixes) {
          submit_subtrees(prefix, names);
          // The subtrees of one prefix are finished before the next prefix is handled.
          wait_idle();
          rethrow_worker_error();
        }
        token = next_token_of(page);
      } while (token);
    } catch (...) {
      stop();
      throw;
    }
    std::lock_guard g(lock_);
    return std::move(names_);
  }

 private:
  json fetch_page(const std::vector<std::string>& prefixes, const std::optional<std::string>& token) {
    json page = fetch_(prefixes, token);
    if (!page.contains("Parameters") || !page["Parameters"].is_array()) throw lookup_failure(prefixes);
    return page;
  }

  // The page's names, added to the result.
  std::vector<std::string> collect(const json& page) {
    std::vector<std::string> names;
    for (const auto& p : page["Parameters"]) {
      if (auto n = text_of(p, "Name")) names.push_back(std::move(*n));
    }
    std::lock_guard g(lock_);
    names_.insert(names.begin(), names.end());
    return names;
  }

  // Submits the listing of every component directly below `prefix` that has names at least
  // two levels below the prefix and has not been submitted before.
  void submit_subtrees(const std::string& prefix, const std::vector<std::string>& names) {
    std::string base = prefix;
    while (!base.empty() && base.back() == '/') base.pop_back();  // "/app/" and "/app" alike; "/" is the root
    std::set<std::string> paths;
    for (const auto& name : names) {
      if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0 || name[base.size()] != '/') {
        continue;
      }
      const std::size_t start = base.size() + 1;
      const std::size_t slash = name.find('/', start);
      // "/<component>/<more>" splits into more than two parts only when a further level follows.
      if (slash == std::string::npos || slash == start) continue;
      paths.insert(name.substr(0, slash));
    }
    for (const auto& path : paths) {
      {
        std::lock_guard g(lock_);
        if (stopped_ || !submitted_.insert(path).second) continue;
        ++pending_;
      }
      pool_.submit([this, path] { list_subtree(path); });
    }
  }

  void list_subtree(const std::string& path) {
    try {
      const std::vector<std::string> prefixes{path};
      std::optional<std::string> token;
      do {
        if (is_stopped()) break;
        const json page = fetch_page(prefixes, token);
        submit_subtrees(path, collect(page));
        token = next_token_of(page);
      } while (token);
    } catch (...) {
      std::lock_guard g(lock_);
      if (!error_) error_ = std::current_exception();
      stopped_ = true;
    }
    {
      std::lock_guard g(lock_);
      --pending_;
    }
    idle_.notify_all();
  }

  void wait_idle() {
    std::unique_lock g(lock_);
    idle_.wait(g, [this] { return pending_ == 0; });
  }

  void rethrow_worker_error() {
    std::lock_guard g(lock_);
    if (error_) std::rethrow_exception(error_);
  }

  bool is_stopped() {
    std::lock_guard g(lock_);
    return stopped_;
  }

  void stop() {
    {
      std::lock_guard g(lock_);
      stopped_ = true;
    }
    wait_idle();
  }

  PageFetch fetch_;
  std::mutex lock_;
  std::condition_variable idle_;
  std::size_t pending_ = 0;
  bool stopped_ = false;
  std::exception_ptr error_;
  std::set<std::string> names_;
  std::set<std::string> submitted_;
  // Last member: destroyed (and joined) first, while the state its tasks use still exists.
  ThreadPool pool_{SsmDao::listing_workers};
};

}  // namespace

// The GetParameters batches of one read, ten names each, sent to a pool of readers as the
// names arrive; the answers are taken in the order the batches were made. The readers grow
// from `start` towards `most` only while the batches come back about as fast as the fastest
// did: far from the service that opens them all, while beside one that answers in turn the
// extra threads would only wait there and cost processor time. Once a batch has
// failed, or the reader is given up on (the listing failed), the batches still queued are not
// sent and the next name added ends the read with the failure.
class SsmDao::BatchReader {
 public:
  BatchReader(const SsmDao& dao, bool decrypt, std::size_t start, std::size_t most)
      : dao_(dao), decrypt_(decrypt), pool_(ConcurrencyGauge(start, most)) {}
  ~BatchReader() { abandoned_ = true; }
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;

  void add(std::string name) {
    // The pool runs batches in order, so every batch skipped lies after the one that failed,
    // and collecting in order meets the failure first.
    if (abandoned_) collect();
    pending_.push_back(std::move(name));
    if (pending_.size() == get_parameters_batch) send();
  }

  std::vector<json> finish() {
    if (!pending_.empty()) send();
    return collect();
  }

 private:
  void send() {
    batches_.push_back(pool_.submit([this, names = std::move(pending_)] {
      if (abandoned_) return std::vector<json>{};
      try {
        return dao_.retried([&] { return dao_.get_parameters_once(names, decrypt_); });
      } catch (...) {
        abandoned_ = true;
        throw;
      }
    }));
    pending_.clear();
  }

  std::vector<json> collect() {
    std::vector<json> found;
    for (auto& batch : batches_) {
      auto part = batch.get();
      found.insert(found.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return found;
  }

  const SsmDao& dao_;
  const bool decrypt_;
  std::atomic<bool> abandoned_{false};
  std::vector<std::string> pending_;
  std::vector<std::future<std::vector<json>>> batches_;
  // Last member: joined first, while what its tasks use still exists.
  GaugedPool pool_;
};

SsmDao::SsmDao(aws::SsmClient client, RetryOptions retry) : client_(std::move(client)), retry_(std::move(retry)) {
  retry_.print_error = true;
}

std::vector<json> SsmDao::get_parameter_values(const std::vector<std::string>& names, bool decrypt) const {
  return retried([&] {
    std::vector<json> found;
    for (const auto& chunk : CollectionUtils::chunk_list(names, get_parameters_batch)) {
      auto page = get_parameters_once(chunk, decrypt);
      found.insert(found.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    }
    return found;
  });
}

std::vector<json> SsmDao::get_parameters_once(const std::vector<std::string>& names, bool decrypt) const {
  json answer = client_.call("GetParameters", {{"Names", names}, {"WithDecryption", decrypt}});
  aws::json_read::require_member(answer, "Parameters", "array", "GetParameters");
  return std::move(answer["Parameters"].get_ref<json::array_t&>());
}

std::vector<json> SsmDao::get_parameter_values(const std::vector<std::string>& names, bool decrypt,
                                               std::size_t readers) const {
  if (readers <= 1 || names.size() <= get_parameters_batch) return get_parameter_values(names, decrypt);
  // The whole job is in hand, a few rounds at most: opening the readers one round at a time
  // would add round trips to it, where a listing's long read pays for them once.
  BatchReader reader(*this, decrypt, readers, readers);
  for (const auto& name : names) reader.add(name);
  return reader.finish();
}

json SsmDao::describe_page(const std::vector<std::string>& prefixes, const std::string& option,
                           const std::optional<std::string>& token) const {
  json input{{"ParameterFilters", json::array({{{"Key", "Path"}, {"Option", option}, {"Values", prefixes}}})},
             {"MaxResults", max_results}};
  if (token) input["NextToken"] = *token;
  return client_.call("DescribeParameters", input);
}

void SsmDao::walk_pages(const std::vector<std::string>& prefixes, const PageFetch& fetch,
                        const std::function<void(json&)>& on_page) const {
  json answer = fetch(std::nullopt);
  if (!answer.contains("Parameters") || !answer["Parameters"].is_array()) throw lookup_failure(prefixes);
  for (;;) {
    on_page(answer["Parameters"]);  // an array: checked for every page, the first and the later
    const auto token = next_token_of(answer);
    if (!token) break;
    answer = fetch(token);
    aws::json_read::require_member(answer, "Parameters", "array", "DescribeParameters");
  }
}

std::vector<json> SsmDao::get_all_parameters(const std::vector<std::string>& prefixes, const std::string& option) const {
  return retried([&] {
    std::vector<json> all;
    walk_pages(
        prefixes, [&](const std::optional<std::string>& token) { return describe_page(prefixes, option, token); },
        [&](json& page) {
          all.insert(all.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        });
    return all;
  });
}

std::vector<json> SsmDao::read_all_parameters(const std::vector<std::string>& prefixes, bool decrypt,
                                              std::size_t readers) const {
  BatchReader reader(*this, decrypt, first_readers, readers);
  // Each page carries its own connectivity retry: the batches already sent from earlier pages
  // stay valid, where repeating the whole listing would send them again.
  walk_pages(
      prefixes,
      [&](const std::optional<std::string>& token) {
        return retried([&] { return describe_page(prefixes, "Recursive", token); });
      },
      [&](json& page) {
        for (const auto& p : page) {
          if (auto name = text_of(p, "Name")) reader.add(std::move(*name));
        }
      });
  return reader.finish();
}

std::pair<std::optional<std::string>, std::optional<std::string>> SsmDao::get_parameter_with_description(
    const std::string& name) const {
  const auto [entry, latest] = get_parameter_details(name);
  (void)latest;
  return {text_of(entry, "Value"), text_of(entry, "Description")};
}

std::optional<std::string> SsmDao::get_description(const std::string& name) const {
  return get_parameter_with_description(name).second;
}

std::set<std::string> SsmDao::get_all_param_names_fast(const std::vector<std::string>& prefixes) const {
  // Each page request carries its own connectivity retry: a dropped connection in one
  // subtree repeats that page only, not the whole walk.
  NameListing listing([this](const std::vector<std::string>& p, const std::optional<std::string>& token) {
    return retried([&] { return describe_page(p, "Recursive", token); });
  });
  return listing.run(prefixes);
}

void SsmDao::delete_parameter(const std::string& name) const {
  auto lost = std::make_shared<std::atomic<bool>>(false);
  try {
    retried([&] { DeleteSsmClient(client_.config(), lost).delete_parameter(name); });
  } catch (const aws::AwsServiceError& e) {
    // The attempt whose answer was lost deleted the name; the one sent again found it gone.
    if (is_not_found(e) && *lost) {
      log::info("DeleteParameter of {}: an earlier attempt lost its answer and had deleted it", name);
      return;
    }
    throw;
  } catch (const aws::AwsAnswerLostError& e) {
    if (!deletion_landed(name)) throw;
    log::info("The answer to DeleteParameter of {} was lost ({}), but the name is gone", name, e.what());
  } catch (const aws::AwsResponseError& e) {
    if (!deletion_landed(name)) throw;
    log::info("The answer to DeleteParameter of {} was unusable ({}), but the name is gone", name, e.what());
  }
}

bool SsmDao::deletion_landed(const std::string& name) const {
  // One attempt within one attempt's time, as for a write whose answer was lost.
  aws::ClientConfig config = client_.config();
  config.retry.max_attempts = 1;
  config.retry.total_budget = config.retry.attempt_timeout;
  try {
    (void)aws::SsmClient(std::move(config)).get_parameter({name, false});
    log::debug("DeleteParameter of {}: the name is still there", name);
    return false;
  } catch (const aws::AwsServiceError& e) {
    return is_not_found(e);
  } catch (const std::exception& e) {
    log::debug("DeleteParameter of {}: the name could not be read back: {}", name, e.what());
    return false;
  }
}

std::optional<std::string> SsmDao::get_parameter(const std::string& name) const {
  return retried([&]() -> std::optional<std::string> {
    try {
      return client_.get_parameter({name, true}).parameter.value;
    } catch (const aws::AwsServiceError& e) {
      if (is_not_found(e)) return std::nullopt;
      throw;
    }
  });
}

std::optional<std::string> SsmDao::get_parameter_encrypted(const std::string& name) const {
  return retried([&]() -> std::optional<std::string> {
    try {
      return client_.get_parameter({name, false}).parameter.value;
    } catch (const aws::AwsServiceError& e) {
      if (is_not_found(e)) return std::nullopt;
      throw;
    }
  });
}

std::optional<std::string> SsmDao::get_parameter_encrypted_by_version(const std::string& name, long long version) const {
  return retried([&]() -> std::optional<std::string> {
    aws::GetParameterHistoryResult page;
    try {
      page = client_.get_parameter_history({name, false, 10, std::nullopt});
    } catch (const aws::AwsServiceError& e) {
      if (is_not_found(e)) return std::nullopt;
      throw;
    }
    for (const auto& entry : page.parameters) {
      if (entry.version == version) return entry.value;
    }
    return std::nullopt;
  });
}

void SsmDao::set_parameter(const std::string& name, const std::string& value,
                           const std::optional<std::string>& description, const std::optional<std::string>& type,
                           const std::optional<std::string>& key_id, const std::optional<json>& policies) const {
  aws::PutParameterRequest request;
  request.name = name;
  request.value = value;
  request.overwrite = true;
  // Parameter Store picks the standard or the advanced tier itself, so values and policies
  // that need the advanced tier never fail on the tier.
  request.tier = INTELLIGENT_TIERING;
  request.description = description.value_or("");
  request.type = type ? *type : (key_id ? "SecureString" : "String");
  request.key_id = key_id;
  if (policies) request.policies = policies->dump();
  // A write whose answer never came (or came unreadable) may have been stored all the same:
  // the newest version decides before a failure is reported.
  try {
    retried([&] { client_.put_parameter(request); });
  } catch (const aws::AwsAnswerLostError& e) {
    if (!write_landed(request)) throw;
    log::info("The answer to PutParameter of {} was lost ({}), but the write was stored", name, e.what());
  } catch (const aws::AwsResponseError& e) {
    if (!write_landed(request)) throw;
    log::info("The answer to PutParameter of {} was unreadable ({}), but the write was stored", name, e.what());
  }
}

bool SsmDao::write_landed(const aws::PutParameterRequest& request) const {
  // One attempt within one attempt's time: this only confirms, it must not start another
  // round of retries after the write's own were spent.
  aws::ClientConfig config = client_.config();
  config.retry.max_attempts = 1;
  config.retry.total_budget = config.retry.attempt_timeout;
  try {
    const auto current = aws::SsmClient(std::move(config)).get_parameter({request.name, true}).parameter;
    const bool stored = current.value == request.value && (!request.type || current.type == *request.type);
    log::debug("PutParameter of {}: the newest version is {}, {}", request.name, current.version,
               stored ? "the value written" : "another value");
    return stored;
  } catch (const std::exception& e) {
    log::debug("PutParameter of {}: the newest version could not be read: {}", request.name, e.what());
    return false;
  }
}

std::pair<json, bool> SsmDao::get_parameter_details(const std::string& name, long long target_version) const {
  return retried([&]() -> std::pair<json, bool> {
    // The whole history, oldest first: a version on an earlier page is as findable as one
    // on the last.
    std::vector<json> history;
    try {
      std::optional<std::string> token;
      do {
        json input{{"Name", name}, {"WithDecryption", true}};
        if (token) input["NextToken"] = *token;
        json answer = client_.call("GetParameterHistory", input);
        aws::json_read::require_member(answer, "Parameters", "array", "GetParameterHistory");
        json& page = answer["Parameters"];
        history.insert(history.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        token = next_token_of(answer);
      } while (token);
    } catch (const aws::AwsServiceError& e) {
      if (is_not_found(e)) return {json::object(), false};
      throw;
    }
    if (history.empty()) return {json::object(), false};
    const json& newest = history.back();
    if (target_version == 0) return {newest, true};
    json found = json::object();
    for (const auto& entry : history) {
      if (version_of(entry) == target_version) {
        found = entry;
        break;
      }
    }
    const bool latest = version_of(found) == version_of(newest);
    return {std::move(found), latest};
  });
}

}  // namespace zelko
