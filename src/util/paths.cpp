#include "util/paths.hpp"

#include <cstdlib>
#include <stdexcept>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace zelko {

namespace fs = std::filesystem;

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
#ifdef _WIN32
  if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr && *profile != '\0') return fs::path(profile);
#else
  // A service account or a stripped environment may run without HOME.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
    return fs::path(pw->pw_dir);
#endif
  throw std::runtime_error("Could not determine home directory.");
}

fs::path zelko_dir() { return home_dir() / ".zelko"; }

fs::path defaults_file_cache_path() { return zelko_dir() / "cache" / "other" / "defaults.json"; }
fs::path config_cache_path() { return zelko_dir() / "cache" / "other" / "config-cache.json"; }

fs::path okta_session_vault_path() { return zelko_dir() / "cache" / "okta" / "session"; }
fs::path google_session_vault_path() { return zelko_dir() / "cache" / "google" / "session"; }
fs::path sts_sessions_vault_path() { return zelko_dir() / "lockbox" / "sts" / "sessions"; }
fs::path sso_saml_vault_path() { return zelko_dir() / "lockbox" / "sso" / "saml"; }

std::array<fs::path, 4> vault_paths() {
  return {okta_session_vault_path(), google_session_vault_path(), sts_sessions_vault_path(), sso_saml_vault_path()};
}

fs::path aws_client_lock_dir() { return zelko_dir() / "cache" / "aws-client"; }

}  // namespace zelko
