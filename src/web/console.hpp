#pragma once
// What the browser application shows beyond one parameter's value: the name list with the
// columns Parameter Store keeps, a parameter's metadata, one namespace compared across
// environments, and the actions on many names at once (export, delete).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/roles.hpp"
#include "data/ssm_dao.hpp"
#include "util/export_formats.hpp"

namespace zelko::web {

// DescribeParameters entries as rows of the name list: name, type, tier, last_modified (ms
// since the epoch, or null), description, version, user, data_type.
nlohmann::json listing_rows(const std::vector<nlohmann::json>& described);

// The metadata Parameter Store keeps of a parameter's newest version (never its value): arn,
// data_type, labels, policies, last_modified (ms), last_modified_user, tier, version. An empty
// object for a name that does not exist.
nlohmann::json parameter_metadata(const SsmDao& ssm, const std::string& name);

// A digest of a value that tells equal values from different ones within this run of the
// server and nothing more: keyed with a secret the process draws at start, so that a digest
// seen on the page cannot be matched against guessed values elsewhere.
std::string value_digest(std::string_view value);

// ---- one namespace in several environments ---------------------------------------------

struct ComparedValue {
  std::string digest;
  std::string type;
};

struct EnvironmentSnapshot {
  std::string label;                            // how the page names the environment
  std::map<std::string, ComparedValue> values;  // by parameter name
  std::optional<std::string> error;             // why the environment could not be read
};

// Reads one environment's parameters under a namespace. The registry's services give one; a
// drift comparison that keeps its own snapshots can stand in for it.
using SnapshotSource = std::function<EnvironmentSnapshot(const GlobalEnvironment& env, const std::string& label,
                                                         const std::string& ns)>;

// {"environments": [{"label", "error"}], "rows": [{"name", "status", "missing_in", "values"}]}:
// one row per name found in any readable environment, by name; `values` maps every label to
// {"digest", "type"} or null. The status is "different" when two readable environments hold
// different values, else "missing" when a readable one lacks the name, else "same".
// Environments that could not be read take no part in any status.
nlohmann::json compare_snapshots(const std::vector<EnvironmentSnapshot>& snapshots);

// The snapshot of `ns` from values as Parameter Store answers them (Name, Value, Type).
EnvironmentSnapshot snapshot_of(const std::string& label, const std::vector<nlohmann::json>& parameters);

// ---- many names at once ------------------------------------------------------------------

// The names as the export of a prefix would write them: one set of variables (two names that
// become the same variable are refused, as within one prefix), rendered in `format`.
// ValueError with the reason for everything the export refuses.
std::string export_selection(const std::vector<std::pair<std::string, std::string>>& values, ExportFormat format);

// The file name a browser saves an export of `format` under.
std::string export_file_name(ExportFormat format);

}  // namespace zelko::web
