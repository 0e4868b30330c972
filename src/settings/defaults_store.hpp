#pragma once
// Loading and saving the user defaults record in ~/.zelko/cache/other/defaults.json.

#include <optional>
#include <string>

#include "settings/cli_defaults.hpp"

namespace zelko {

inline constexpr const char* DEFAULTS_KEY = "defaults";
inline constexpr const char* NOT_CONFIGURED_MESSAGE =
    "zelko has not been configured.\n\nIf your organization has already installed Zelko Cloud, please run "
    "`zelko --configure`.\n\nYou may also provide the `--profile` flag, or log-in to our free sandbox with "
    "`zelko login sandbox` to experiment with zelko.";

struct DefaultsStore {
  static void save_defaults(const CLIDefaults& defaults);
  // The stored record, or unconfigured() when nothing is stored or reading fails in any way.
  static CLIDefaults get_defaults();
  // Whether a record is stored at all (a damaged file is moved aside and counts as none).
  static bool has_stored_defaults();
  // With a profile: the record derived from it (the file is not read). Otherwise the stored
  // record; when nothing is stored, unconfigured() with skip, else the run ends with the
  // not-configured message. A damaged file, or a stored record that cannot be decoded, is
  // moved aside with a notice and then counts as nothing stored.
  static std::optional<CLIDefaults> stc_get_defaults(bool skip = false,
                                                     const std::optional<std::string>& profile = std::nullopt);
};

}  // namespace zelko
