#pragma once
// An application's zelko.json as sync, prune and validate use it: the file's own module
// (util/app_file.hpp) loaded for a command run, whose refusals end the run.

#include <string>

#include "data/replication_config.hpp"
#include "io/utils.hpp"
#include "util/app_file.hpp"

namespace zelko {

using AppJson = app_file::Json;
using app_file::mapping_pairs;

struct AppFile : app_file::AppFile {
  // Loads the file (every failure ends the run). `root` is the service namespace root, which
  // the application namespace must lie under.
  static AppFile load(const Utils& utils, const std::string& path, const std::string& root);

  using app_file::AppFile::is_stray_mapping;
  bool is_stray_mapping(const ReplicationConfig& mapping, const std::string& root) const;
};

// Ends the run unless the application namespace names a service below the service namespace
// root (see app_file::service_namespace_breach).
void require_service_namespace(const Utils& utils, const std::string& ns, const std::string& root);

}  // namespace zelko
