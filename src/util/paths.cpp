#include "util/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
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

void create_private_directories(const fs::path& dir, std::error_code& ec) {
  ec.clear();
  fs::path root;
  try {
    root = zelko_dir();
  } catch (const std::exception&) {
  }
  const auto rel = root.empty() ? fs::path() : dir.lexically_relative(root);
  const bool inside = !rel.empty() && *rel.begin() != "..";
  if (!inside && dir != root) {
    fs::create_directories(dir, ec);
    return;
  }
  // Make each missing level ourselves so none is ever visible with looser permissions.
  fs::create_directories(root.parent_path(), ec);
  if (ec) return;
  fs::path level = root;
  auto make = [&](const fs::path& p) {
#ifdef _WIN32
    fs::create_directory(p, ec);
#else
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) ec.assign(errno, std::generic_category());
#endif
  };
  make(level);
  if (dir != root) {
    for (const auto& part : rel) {
      if (ec) return;
      level /= part;
      make(level);
    }
  }
}

fs::path aws_client_lock_dir() { return zelko_dir() / "cache" / "aws-client"; }

}  // namespace zelko
