/*
 * Turns a flat set of slash-separated names into nested trees and renders them as JSON. from_names
 * first builds an index from each parent to its direct children, then node_of walks down from the
 * roots and copies the index into nodes. Sorting happens on the way back up, once the children of
 * the nodes being compared are complete.
 */
#include "svc/config_orchard.hpp"

#include <algorithm>
#include <map>

namespace zelko {

namespace {

// The name without its last "/"-segment: "/app/db" -> "/app", "/app" -> "".
std::string parent_of(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string last_segment(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

using ChildIndex = std::map<std::string, std::set<std::string>>;

// Whether a node is a leaf is read from its children, so they must be filled in before this runs.
// A leaf "zeta" comes before a directory "alpha".
void order(std::vector<ConfigTreeData>& nodes) {
  std::sort(nodes.begin(), nodes.end(), [](const ConfigTreeData& a, const ConfigTreeData& b) {
    const bool a_dir = !a.children.empty();
    const bool b_dir = !b.children.empty();
    if (a_dir != b_dir) return !a_dir;
    if (a.node_name != b.node_name) return a.node_name < b.node_name;
    return a.full_name < b.full_name;
  });
}

// Recurses once per path level. "/app/db" gets the directory "/app/", and the root "/app" gets
// "/", because its parent is empty.
ConfigTreeData node_of(const std::string& full_name, const ChildIndex& index) {
  ConfigTreeData node{full_name, last_segment(full_name), parent_of(full_name) + "/", {}};
  if (const auto it = index.find(full_name); it != index.end()) {
    node.children.reserve(it->second.size());
    for (const auto& child : it->second) node.children.push_back(node_of(child, index));
    order(node.children);
  }
  return node;
}

}  // namespace

ConfigOrchard ConfigOrchard::from_names(const std::set<std::string>& names) {
  // Every name and every directory above it, indexed by parent. The roots are the entries
  // whose parent is the empty text.
  ChildIndex index;
  for (const auto& name : names) {
    // Without this check "app/db" would climb to "app" and then to the empty parent, making "app"
    // a root.
    if (name.empty() || name.front() != '/') continue;
    std::string current = name;
    // "/app/db" is filed under "/app", then "/app" under the empty parent, and the loop ends. A
    // following "/app/web" is filed under "/app" and stops there, because "/app" is already known.
    while (!current.empty()) {
      std::string parent = parent_of(current);
      const bool known = !index[parent].insert(current).second;
      if (known) break;  // its ancestors were added with it
      current = std::move(parent);
    }
  }
  ConfigOrchard orchard;
  // find, unlike the index operator, adds no entry, and with no usable names the orchard stays
  // empty.
  if (const auto roots = index.find(""); roots != index.end()) {
    for (const auto& root : roots->second) orchard.trees.push_back(node_of(root, index));
  }
  order(orchard.trees);
  return orchard;
}

nlohmann::json ConfigTreeData::to_dict() const {
  // Starting from an explicit array makes a leaf render as [] rather than null.
  nlohmann::json kids = nlohmann::json::array();
  for (const auto& c : children) kids.push_back(c.to_dict());
  return nlohmann::json{{"full_name", full_name}, {"node_name", node_name}, {"dir_name", dir_name}, {"children", kids}};
}

nlohmann::ordered_json ConfigTreeData::to_ordered_json() const {
  nlohmann::ordered_json kids = nlohmann::ordered_json::array();
  for (const auto& c : children) kids.push_back(c.to_ordered_json());
  // ordered_json keeps insertion order, so the assignments below fix the order of the keys in the
  // answer; plain json would sort them by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["full_name"] = full_name;
  out["node_name"] = node_name;
  out["dir_name"] = dir_name;
  out["children"] = std::move(kids);
  return out;
}

nlohmann::json ConfigOrchard::to_dict() const {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& t : trees) out.push_back(t.to_dict());
  return nlohmann::json{{"trees", out}};
}

nlohmann::ordered_json ConfigOrchard::to_ordered_json() const {
  // An orchard without trees still answers with an empty array under "trees".
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& t : trees) out.push_back(t.to_ordered_json());
  nlohmann::ordered_json orchard = nlohmann::ordered_json::object();
  orchard["trees"] = std::move(out);
  return orchard;
}

}  // namespace zelko
