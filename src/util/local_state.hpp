#pragma once
// Wiping zelko's local caches and keeping error logs under ~/.zelko.

#include <string>

namespace zelko::local_state {

// Each wipe removes its files and ignores every failure (a missing file, a refused removal,
// no home directory), so callers may chain them.
void wipe_defaults();      // the cached user defaults record
void wipe_config_cache();  // the configuration cache
void wipe_vaults();        // the four encrypted session caches

// Writes `message` to <error log directory>/<file_name>, owner-only, replacing what was there.
void write_error(const std::string& file_name, const std::string& message);

}  // namespace zelko::local_state
