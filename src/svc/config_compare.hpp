#pragma once
// One namespace (or a set of expected names) compared across environments, name by name:
// present or missing in each, values equal or not, type and KMS key. Values are compared by a
// keyed digest, never by a plain hash: a digest seen in a report, a log or a page cannot be
// matched against guessed values by anyone without the key. The command line's `config diff`
// and the web interface's Compare view both build their answer here.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelko {

class SsmDao;

// An HMAC-SHA256 of a value under a secret key, cut to 12 bytes (as hex): enough to tell
// values apart, and short enough to read in a matrix.
class ValueDigester {
 public:
  using Key = std::array<unsigned char, 32>;
  explicit ValueDigester(const Key& key) : key_(key) {}

  // A key drawn for this digester alone: digests compare only with others of the same object.
  static ValueDigester random();
  // The user's own key, kept in `path` (made with mode 0600 on first use), so that digests of
  // the same value agree across runs of the same user and nowhere else. A key file that cannot
  // be read or made gives a random key instead (digests then agree within the run only).
  static ValueDigester from_key_file(const std::filesystem::path& path);

  std::string digest(std::string_view value) const;

 private:
  Key key_;
};

// The digester of this process, drawn once at first use (the web interface's pages).
const ValueDigester& process_digester();

struct ComparedValue {
  std::string digest;
  std::string type;
  std::string key_id;                  // empty when unknown or none
  std::optional<std::string> value;    // kept only when the caller asked to show values
};

struct EnvironmentSnapshot {
  std::string label;                            // how the report names the environment
  std::map<std::string, ComparedValue> values;  // by parameter name
  std::optional<std::string> error;             // why the environment could not be read
};

// The snapshot from values as Parameter Store answers them (Name, Value, Type, and KeyId when
// the answer has it). `keep_values` keeps the value beside its digest.
EnvironmentSnapshot snapshot_of(const std::string& label, const std::vector<nlohmann::json>& parameters,
                                const ValueDigester& digester = process_digester(), bool keep_values = false);

// Adds the KMS key ids that a DescribeParameters listing gives (Name, KeyId) to a snapshot's
// values (GetParametersByPath does not name the key).
void add_key_ids(EnvironmentSnapshot& snapshot, const std::vector<nlohmann::json>& described);

// One environment's snapshot of a namespace as Parameter Store holds it: one DescribeParameters
// listing gives the names with their types and KMS keys, then their values are read ten to a
// request on the readers' threads (reading by path would list the names a second time, since its
// answers carry no key). Names in `outside` (expected, outside the namespace) are read by name
// and their keys stay unknown. Failures are thrown as the reads throw them.
EnvironmentSnapshot read_snapshot(const SsmDao& ssm, const std::string& label, const std::string& prefix,
                                  const std::set<std::string>& outside = {},
                                  const ValueDigester& digester = process_digester(), bool keep_values = false);

// {"environments": [{"label", "error"}], "rows": [...], "counts": {...}, "differs": bool}.
// One row per name found in any readable environment or expected, by name:
//   name, status, missing_in (labels), values (label -> {"digest", "type", "key_id"} or null),
//   value_differs, type_differs, key_differs, expected (only when `expected` is given).
// The status is "different" when two readable environments hold different values, types or
// keys, else "missing" when a readable one lacks the name, else "same". Environments that
// could not be read take no part in any status. A name expected but missing somewhere is
// "missing" even when no environment has it. `differs` is whether any row is not "same";
// counts has same, different, missing and unread (environments that could not be read).
// Labels that repeat (two roles named alike) are told apart by a suffix, " (2)", " (3)", in
// the order given, so that no environment's values stand in for another's.
nlohmann::json compare_snapshots(const std::vector<EnvironmentSnapshot>& snapshots,
                                 const std::optional<std::set<std::string>>& expected = std::nullopt);

}  // namespace zelko
