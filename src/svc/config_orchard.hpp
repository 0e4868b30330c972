#pragma once
// The namespace tree of the web interface: every visible name, and every directory above
// one, becomes a node, so that each level of a path can be opened on its own.

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelko {

struct ConfigTreeData {
  std::string full_name;  // /app/demo-time/db
  std::string node_name;  // db: the last "/"-segment
  std::string dir_name;   // /app/demo-time/: the full name without its last segment, then "/"
  std::vector<ConfigTreeData> children;

  // The dictionary form {"full_name", "node_name", "dir_name", "children"}.
  nlohmann::json to_dict() const;
  // The same with the keys in that order, as the web API answers.
  nlohmann::ordered_json to_ordered_json() const;
  friend bool operator==(const ConfigTreeData&, const ConfigTreeData&) = default;
};

struct ConfigOrchard {
  std::vector<ConfigTreeData> trees;

  // One tree per root ("/" + first segment). Within every node's children and among the
  // roots, leaves come before nodes with children; within each group, by node_name. Names
  // that do not begin with "/" have no place in the tree and are left out.
  static ConfigOrchard from_names(const std::set<std::string>& names);

  // {"trees": [...]}
  nlohmann::json to_dict() const;
  nlohmann::ordered_json to_ordered_json() const;
  friend bool operator==(const ConfigOrchard&, const ConfigOrchard&) = default;
};

}  // namespace zelko
