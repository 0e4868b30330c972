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
#include "svc/config_compare.hpp"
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
// The comparison itself is the one `config diff` makes (svc/config_compare).

using zelko::ComparedValue;
using zelko::compare_snapshots;
using zelko::EnvironmentSnapshot;
using zelko::snapshot_of;

// Reads one environment's parameters under a namespace. The registry's services give one; a
// drift comparison that keeps its own snapshots can stand in for it.
using SnapshotSource = std::function<EnvironmentSnapshot(const GlobalEnvironment& env, const std::string& label,
                                                         const std::string& ns)>;

// ---- many names at once ------------------------------------------------------------------

// The names as the export of a prefix would write them: one set of variables (two names that
// become the same variable are refused, as within one prefix), rendered in `format`.
// ValueError with the reason for everything the export refuses.
std::string export_selection(const std::vector<std::pair<std::string, std::string>>& values, ExportFormat format);

// The file name a browser saves an export of `format` under.
std::string export_file_name(ExportFormat format);

}  // namespace zelko::web
