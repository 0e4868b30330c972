/*
 * Derives the places of zelko's private files from the home directory and creates the directories
 * that hold them. The path functions only compose names, asking home_dir afresh on each call, so a
 * changed HOME moves them all. ensure_private_directories walks from the root down to the wanted
 * directory through make_private_level, and create_private_directories wraps it for callers that
 * take an error code.
 */
#include "util/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "util/local_state_error.hpp"

namespace zelko {

namespace fs = std::filesystem;

fs::path home_dir() {
  // An empty HOME counts as unset: joined to an empty path, ".zelko" would be relative to the
  // working directory.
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

// wipe_vaults in local_state.cpp lists the same four itself, so a new vault has to be added in
// both places.
std::array<fs::path, 4> vault_paths() {
  return {okta_session_vault_path(), google_session_vault_path(), sts_sessions_vault_path(), sso_saml_vault_path()};
}

namespace {

// One level of a private directory: made owner-only, or checked and tightened when present.
void make_private_level(const fs::path& p) {
#ifdef _WIN32
  std::error_code ec;
  fs::create_directory(p, ec);
  if (ec) throw LocalStateError("Unable to create the directory " + p.string() + ": " + ec.message() + ".");
#else
  // mkdir's mode is narrowed by the umask, never widened: 0700 stays at most owner-only.
  if (::mkdir(p.c_str(), 0700) == 0) return;
  // Saved at once, because the stat below may overwrite errno before the message is built.
  const int err = errno;
  struct stat st {};
  // Only EEXIST goes on to the checks below; stat follows links, so a link is judged by its
  // target.
  if (err != EEXIST || ::stat(p.c_str(), &st) != 0)
    throw LocalStateError("Unable to create the directory " + p.string() + ": " + std::generic_category().message(err) +
                          ". Make sure you can write to " + p.parent_path().string() + ", then run zelko again.");
  if (!S_ISDIR(st.st_mode))
    throw LocalStateError(p.string() + " is not a directory, but zelko keeps its files there. Move it out of the way, "
                                       "then run zelko again.");
  // Tested before the chmod, which would succeed for root on another user's directory and leave
  // that user owning it.
  if (st.st_uid != ::geteuid())
    throw LocalStateError("The directory " + p.string() + " belongs to another user (uid " +
                          std::to_string(st.st_uid) + "), so zelko will not keep your sessions and secrets in it. "
                          "Move it out of the way, or make it yours (chown), then run zelko again.");
  // Made earlier by an older zelko, by hand or under a permissive umask: tightened now.
  if ((st.st_mode & 07777) != 0700 && ::chmod(p.c_str(), 0700) != 0)
    throw LocalStateError("Unable to make the directory " + p.string() + " private (owner-only): " +
                          std::generic_category().message(errno) + ".");
#endif
}

}  // namespace

void ensure_private_directories(const fs::path& dir) {
  const fs::path root = zelko_dir();
  const auto rel = dir.lexically_relative(root);
  // With root /home/u/.zelko, /home/u/.zelko/cache/okta gives "cache/okta" and is inside;
  // /home/u/x gives "../x" and is outside, as is a path with no relation to root, which gives an
  // empty one.
  const bool inside = dir == root || (!rel.empty() && *rel.begin() != "..");
  std::error_code ec;
  // Only the private part is made level by level, so none of it is ever visible looser.
  const fs::path outside = inside ? root.parent_path() : dir.parent_path();
  if (!outside.empty()) fs::create_directories(outside, ec);
  if (ec)
    throw LocalStateError("Unable to create the directory " + outside.string() + ": " + ec.message() + ".");
  if (!inside) {
    make_private_level(dir);
    return;
  }
  fs::path level = root;
  make_private_level(level);
  if (dir == root) return;
  for (const auto& part : rel) {
    // Skips parts that name no new level, such as the empty one a trailing slash leaves.
    if (part.empty() || part == ".") continue;
    level /= part;
    make_private_level(level);
  }
}

void create_private_directories(const fs::path& dir, std::error_code& ec) {
  ec.clear();
  try {
    // LocalStateError derives from runtime_error, so it has to be caught first; whatever its
    // cause, it becomes permission_denied and its text is lost.
    ensure_private_directories(dir);
  } catch (const LocalStateError&) {
    ec = std::make_error_code(std::errc::permission_denied);
  } catch (const std::runtime_error&) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);  // no home directory
  }
}

std::optional<std::string> dangling_link(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself while status follows it, so a plain missing path gives
  // nothing.
  if (!fs::is_symlink(fs::symlink_status(path, ec)) || fs::exists(fs::status(path, ec))) return std::nullopt;
  const fs::path target = fs::read_symlink(path, ec);
  return path.string() + " is a symbolic link to " + target.string() + ", which does not exist";
}

fs::path aws_client_lock_dir() { return zelko_dir() / "cache" / "aws-client"; }

}  // namespace zelko
