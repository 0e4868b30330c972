#include "settings/defaults_store.hpp"

#include "data/cache_manager.hpp"
#include "util/paths.hpp"
#include "io/run_end.hpp"

namespace zelko {

namespace {

// The record is the user's whole setup and cannot be fetched again, so a damaged file is
// moved aside for the user (and support) to look at, never deleted.
CacheManager defaults_cache() {
  return CacheManager("default", defaults_file_cache_path(), nullptr,
                      DamagedFileHandling{true, "Please run `zelko --configure` to set zelko up again."});
}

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

bool DefaultsStore::has_stored_defaults() { return !defaults_cache().get_val(DEFAULTS_KEY).is_null(); }

std::optional<CLIDefaults> DefaultsStore::stc_get_defaults(bool skip, const std::optional<std::string>& profile) {
  if (profile) return CLIDefaults::from_profile(*profile);
  const CacheManager cache = defaults_cache();
  auto stored = cache.get_val(DEFAULTS_KEY);
  if (!stored.is_null()) {
    try {
      return stored.get<CLIDefaults>();
    } catch (const nlohmann::json::exception&) {
      // JSON that is not a record is as damaged as text that is not JSON; once it is out of
      // the way the commands that set zelko up run as on a new installation.
      cache.set_aside("it does not hold a zelko defaults record");
    }
  }
  if (skip) return CLIDefaults::unconfigured();
  run_end::with_plain_error(NOT_CONFIGURED_MESSAGE);
}

}  // namespace zelko
