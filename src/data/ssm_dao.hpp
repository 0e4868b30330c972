#pragma once
// Every read and write of Parameter Store goes through SsmDao: one Parameter Store client of
// one session (account and region), with paging, batching and the "not found" case hidden.
//
// Answers come back as Parameter Store's own maps (nlohmann::json objects keyed Name, Type,
// Value, Version, Description, KeyId, LastModifiedDate, ...), exactly as the service sent
// them, so that callers and Zel read the same keys whichever operation produced them.
// Version is a JSON number and LastModifiedDate epoch seconds, as on the wire.
//
// Each operation runs inside the connectivity retry (util/retry.hpp), printing the
// connection error before each retry notice. The object holds nothing but its client, so
// one instance serves any number of threads.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/ssm.hpp"
#include "util/retry.hpp"

namespace zelko {

class SsmDao {
 public:
  // Page size of every DescribeParameters request, the largest Parameter Store allows.
  static constexpr int max_results = 50;
  // Names per GetParameters request, the largest Parameter Store allows.
  static constexpr std::size_t get_parameters_batch = 10;
  // Worker threads of get_all_param_names_fast.
  static constexpr std::size_t listing_workers = 10;
  // GetParameters requests a bulk read keeps under way at once: at most, and at the start of a
  // read that lists as it goes.
  static constexpr std::size_t reading_workers = 10;
  static constexpr std::size_t first_readers = 1;

  // `retry` chooses how the connectivity retry waits (tests record instead of sleeping);
  // the connection error is always printed.
  explicit SsmDao(aws::SsmClient client, RetryOptions retry = {});

  // The parameters among `names`, in batches of 10 sent in order; unknown names are left out.
  std::vector<nlohmann::json> get_parameter_values(const std::vector<std::string>& names, bool decrypt = false) const;
  // The same, the batches sent on `readers` threads at once (fewer when the service's answer
  // times show them queued there), each with its own connectivity retry; the answers come in
  // the order of the batches. The first failure, in that order, is thrown once the batches
  // under way have ended; queued ones are not sent. With one reader, or names for one batch,
  // it is the call above.
  std::vector<nlohmann::json> get_parameter_values(const std::vector<std::string>& names, bool decrypt,
                                                   std::size_t readers) const;

  // Metadata of every parameter under the prefixes (option "Recursive" or "OneLevel"), as
  // DescribeParameters lists it, in the order received. ValueError "Failed to lookup
  // parameters with prefix: ['/a', ...]" when the first answer carries no Parameters list.
  std::vector<nlohmann::json> get_all_parameters(const std::vector<std::string>& prefixes,
                                                 const std::string& option = "Recursive") const;

  // Every parameter under the prefixes (recursively) with its value, in listing order, read as
  // get_parameter_values does, on one thread at first and up to `readers` as the answer times
  // show more to help. Each page's batches go out as soon as the page arrives, so the reads
  // overlap the listing instead of waiting for its end; each page and batch has its own
  // connectivity retry. Failures as get_all_parameters and get_parameter_values have them.
  std::vector<nlohmann::json> read_all_parameters(const std::vector<std::string>& prefixes, bool decrypt,
                                                  std::size_t readers = reading_workers) const;

  // (Value, Description) of the newest version; both absent when there is no such parameter.
  std::pair<std::optional<std::string>, std::optional<std::string>> get_parameter_with_description(
      const std::string& name) const;
  std::optional<std::string> get_description(const std::string& name) const;

  // Every name under the prefixes. Subtrees found while paging are listed concurrently on a
  // pool of 10 threads; each subtree is listed once (a shared set of submitted paths).
  std::set<std::string> get_all_param_names_fast(const std::vector<std::string>& prefixes) const;

  // ParameterNotFound (aws::AwsServiceError) for a name that does not exist. The answer must
  // be a 200 with a JSON object; one that is lost or damaged is checked by reading the name
  // back, and only a name that is gone counts as deleted (else AwsAnswerLostError or
  // AwsResponseError).
  void delete_parameter(const std::string& name) const;

  // The decrypted value, or nothing when the parameter does not exist.
  std::optional<std::string> get_parameter(const std::string& name) const;
  // The value as stored (ciphertext for a SecureString), or nothing when it does not exist.
  std::optional<std::string> get_parameter_encrypted(const std::string& name) const;
  // The undecrypted value of `version`, looked up in the first history page of 10 entries.
  std::optional<std::string> get_parameter_encrypted_by_version(const std::string& name, long long version) const;

  // One overwriting PutParameter with tier Intelligent-Tiering. The type defaults to
  // SecureString when a key id is given, else String; a missing description is sent as "".
  // `policies` is a JSON array of policy maps, sent as its JSON text. When the answer is lost
  // or malformed after the retries, the newest version is read: holding the value written,
  // the write counts as done; otherwise the error is thrown.
  void set_parameter(const std::string& name, const std::string& value,
                     const std::optional<std::string>& description = std::nullopt,
                     const std::optional<std::string>& type = std::nullopt,
                     const std::optional<std::string>& key_id = std::nullopt,
                     const std::optional<nlohmann::json>& policies = std::nullopt) const;

  // The history entry (decrypted) of `target_version`, 0 meaning the newest, and whether it
  // is the newest version. Every page of the history is read, so any version that still
  // exists is found. ({}, false) when the parameter or the version does not exist.
  std::pair<nlohmann::json, bool> get_parameter_details(const std::string& name, long long target_version = 0) const;

  const aws::SsmClient& client() const { return client_; }

 private:
  class BatchReader;
  using PageFetch = std::function<nlohmann::json(const std::optional<std::string>& token)>;

  template <typename F>
  auto retried(F&& op) const {
    return with_retry(std::forward<F>(op), retry_);
  }
  // Whether the newest version holds what `request` wrote (one quick read; false when unknown).
  bool write_landed(const aws::PutParameterRequest& request) const;
  // Whether the name is gone, read once: a delete whose answer was lost may have happened.
  bool deletion_landed(const std::string& name) const;
  // One DescribeParameters answer over the prefixes with the Path filter, as sent.
  nlohmann::json describe_page(const std::vector<std::string>& prefixes, const std::string& option,
                                              const std::optional<std::string>& token) const;
  // The DescribeParameters pages `fetch` answers, each page's Parameters given to `on_page`:
  // ValueError of lookup_failure when the first answer has no Parameters list.
  void walk_pages(const std::vector<std::string>& prefixes, const PageFetch& fetch,
                  const std::function<void(nlohmann::json&)>& on_page) const;
  // One GetParameters request of at most 10 names, without retry.
  std::vector<nlohmann::json> get_parameters_once(const std::vector<std::string>& names, bool decrypt) const;

  aws::SsmClient client_;
  RetryOptions retry_;
};

}  // namespace zelko
