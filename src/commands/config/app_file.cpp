/*
 * Loads an application's zelko.json into an AppFile and answers questions about where a parameter
 * name or mapping belongs. load checks the namespace before it reads any name lists, then computes
 * the expected names, and only then folds the replicate-from block into repl. The mapping tests
 * read that combined block, so they depend on load having finished.
 */
#include "commands/config/app_file.hpp"

#include <algorithm>

#include "commands/config/parameter_common.hpp"
#include "util/core_utils.hpp"
#include "util/key_utils.hpp"

namespace zelko {

namespace {

using json = AppJson;

// A missing block and an explicit null both become an empty object, so callers can iterate without
// checking.
json block_of(const json& config, const char* key) {
  const auto it = config.find(key);
  return it == config.end() || it->is_null() ? json::object() : *it;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> mapping_pairs(const json& block) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!block.is_object()) return pairs;
  for (const auto& [source, destination] : block.items()) pairs.emplace_back(source, destination.get<std::string>());
  return pairs;
}

void require_service_namespace(const Utils& utils, const std::string& ns, const std::string& root) {
  // Trailing slashes are cut and one is put back, so the roots "/app" and "/app/" both give
  // "/app/", while "/" stays "/".
  std::string_view base = root;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string under = std::string(base) + "/";
  bool names_service = ns.starts_with(under) && !is_back_end_name(ns);
  if (names_service) {
    const std::string_view rest = std::string_view(ns).substr(under.size());
    const std::size_t service_end = rest.find('/');
    // The service name must be non-empty, closed by a slash and made of allowed characters. Under
    // "/app/", "/app/demo/" passes, but "/app/demo" has no closing slash and "/app//x/" has an
    // empty name.
    names_service = service_end != 0 && service_end != std::string_view::npos &&
                    std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(service_end), is_service_char);
  }
  utils.validate(names_service, "The namespace " + ns + " of your zelko.json must lie under the service namespace " +
                                    under + " and name a service, such as " + under + "demo-time/.");
}

AppFile AppFile::load(const Utils& utils, const std::string& path, const std::string& root) {
  AppFile f;
  f.config = utils.get_ci_config(path);
  f.ns = utils.get_namespace(f.config);
  require_service_namespace(utils, f.ns, root);
  f.app_names = f.config.at("app_zels").get<std::vector<std::string>>();
  f.shared = f.config.at("shared_zels").get<std::vector<std::string>>();
  f.repl = block_of(f.config, "replicate_zels");
  f.repl_from = block_of(f.config, "replicate_from");
  f.merged = block_of(f.config, "merged_zels");
  f.expected = KeyUtils::find_all_expected_names(f.app_names, f.shared, f.merged, f.repl, f.repl_from, f.ns);
  KeyUtils::merge_repl_and_repl_from_blocks(f.repl, f.repl_from, f.ns);
  return f;
}

bool AppFile::is_repl_destination(const std::string& name) const {
  // The block is keyed by source, so finding a destination means scanning the values.
  for (const auto& [source, destination] : repl.items()) {
    (void)source;
    if (destination == name) return true;
  }
  return false;
}

bool AppFile::is_shared(const std::string& name) const {
  return std::find(shared.begin(), shared.end(), name) != shared.end();
}

bool AppFile::is_merge_destination(const std::string& name) const { return merged.contains(name); }

bool AppFile::is_stray_mapping(const ReplicationConfig& mapping, const std::string& root) const {
  const auto* source = std::get_if<std::string>(&mapping.source);
  if (source != nullptr && repl.contains(*source)) return false;
  if (is_repl_destination(mapping.destination) || is_shared(mapping.destination) ||
      is_merge_destination(mapping.destination)) {
    return false;
  }
  // A null `source` means the mapping holds something other than a single source name. A single
  // source elsewhere, neither under /shared nor the root, is not reported as stray.
  return source == nullptr || source->starts_with("/shared") || source->starts_with(root);
}

}  // namespace zelko
