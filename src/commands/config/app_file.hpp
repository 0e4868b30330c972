#pragma once
// An application's zelko.json as sync, prune and validate use it: loaded and checked, with
// the names it makes the application expect and the mapping tests they share.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/replication_config.hpp"
#include "io/utils.hpp"

namespace zelko {

using AppJson = nlohmann::ordered_json;

struct AppFile {
  AppJson config;
  std::string ns;  // the application namespace, ending in "/"
  std::vector<std::string> app_names;
  std::vector<std::string> shared;
  // The replication block with the replicate-from shorthand added.
  AppJson repl = AppJson::object();
  AppJson repl_from = AppJson::object();
  AppJson merged = AppJson::object();
  // Computed from the blocks as written, before the shorthand was added.
  std::set<std::string> expected;

  // Loads the file (every failure ends the run). `root` is the service namespace root, which
  // the application namespace must lie under (`require_service_namespace`).
  static AppFile load(const Utils& utils, const std::string& path, const std::string& root);

  bool is_repl_destination(const std::string& name) const;
  bool is_shared(const std::string& name) const;
  bool is_merge_destination(const std::string& name) const;
  // A mapping into the namespace that the file does not account for: neither its source nor
  // its destination is in the replication block, its destination is neither shared nor
  // merged, and it is a merge mapping or copies from /shared or from the service root.
  bool is_stray_mapping(const ReplicationConfig& mapping, const std::string& root) const;
};

// The (source, destination) pairs of a replication block, in its order.
std::vector<std::pair<std::string, std::string>> mapping_pairs(const AppJson& block);

// Ends the run unless the application namespace names a service below the service namespace
// root (<root>/<service>/, or deeper). Every name under the namespace is a candidate for prune
// to delete, so a namespace of "/", or of the root itself, would offer other services' and the
// back end's own parameters.
void require_service_namespace(const Utils& utils, const std::string& ns, const std::string& root);

}  // namespace zelko
