#include "settings/defaults_store.hpp"

#include "svc/cache_manager.hpp"
#include "util/paths.hpp"
#include "util/utils.hpp"

namespace zelko {

namespace {
CacheManager defaults_cache() { return CacheManager("default", defaults_file_cache_path()); }
}  // namespace

void DefaultsStore::save_defaults(const CLIDefaults& defaults) {
  defaults_cache().write(DEFAULTS_KEY, nlohmann::json(defaults));
}

CLIDefaults DefaultsStore::get_defaults() {
  try {
    auto stored = defaults_cache().get_val(DEFAULTS_KEY);
    if (!stored.is_null()) return stored.get<CLIDefaults>();
  } catch (const std::exception&) {
  }
  return CLIDefaults::unconfigured();
}

std::optional<CLIDefaults> DefaultsStore::stc_get_defaults(bool skip, const std::optional<std::string>& profile) {
  if (profile) return CLIDefaults::from_profile(*profile);
  auto stored = defaults_cache().get_val(DEFAULTS_KEY);
  if (stored.is_null()) {
    if (skip) return CLIDefaults::unconfigured();
    Utils::stc_error_exit(NOT_CONFIGURED_MESSAGE);
  }
  try {
    return stored.get<CLIDefaults>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace zelko
