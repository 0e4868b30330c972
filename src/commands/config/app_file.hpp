#pragma once
// An application's zelko.json as sync, prune and validate use it: loaded and checked, with
// the names it makes the application expect and the mapping tests they share.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/replication_config.hpp"
#include "util/utils.hpp"

namespace zelko {

struct AppFile {
  nlohmann::json config;
  std::string ns;  // the application namespace, ending in "/"
  std::vector<std::string> app_names;
  std::vector<std::string> shared;
  // The replication block with the replicate-from shorthand added.
  nlohmann::json repl = nlohmann::json::object();
  nlohmann::json repl_from = nlohmann::json::object();
  nlohmann::json merged = nlohmann::json::object();
  // Computed from the blocks as written, before the shorthand was added.
  std::set<std::string> expected;

  // Loads the file (every failure ends the run).
  static AppFile load(const Utils& utils, const std::string& path);

  bool is_repl_destination(const std::string& name) const;
  bool is_shared(const std::string& name) const;
  bool is_merge_destination(const std::string& name) const;
  // A mapping into the namespace that the file does not account for: neither its source nor
  // its destination is in the replication block, its destination is neither shared nor
  // merged, and it is a merge mapping or copies from /shared or from the service root.
  bool is_stray_mapping(const ReplicationConfig& mapping, const std::string& root) const;
};

// The (source, destination) pairs of a replication block, in its order.
std::vector<std::pair<std::string, std::string>> mapping_pairs(const nlohmann::json& block);

}  // namespace zelko
