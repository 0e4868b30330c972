/*
 * Lets the app_file module decide and turns its refusals into the end of the run through Utils.
 * Loading reads the JSON, takes the namespace from it and checks that against the root before the
 * value is built, so what load returns has passed the check.
 */
#include "commands/config/app_file.hpp"

#include <optional>
#include <utility>
#include <variant>

namespace zelko {

void require_service_namespace(const Utils& utils, const std::string& ns, const std::string& root) {
  const auto breach = app_file::service_namespace_breach(ns, root);
  utils.validate(!breach, breach.value_or(""));
}

AppFile AppFile::load(const Utils& utils, const std::string& path, const std::string& root) {
  // Each step ends the run with the refusal's words; the module only decides.
  AppJson config = utils.get_ci_config(path);
  std::string ns = utils.get_namespace(config);
  require_service_namespace(utils, ns, root);
  AppFile f;
  // Fills only the base part of f, since the factory returns the base type; config and ns are
  // moved from and must not be read afterwards.
  static_cast<app_file::AppFile&>(f) = app_file::AppFile::from(std::move(config), std::move(ns));
  return f;
}

bool AppFile::is_stray_mapping(const ReplicationConfig& mapping, const std::string& root) const {
  const auto* source = std::get_if<std::string>(&mapping.source);
  return is_stray_mapping(source ? std::optional<std::string>(*source) : std::nullopt, mapping.destination, root);
}

}  // namespace zelko
