#pragma once
// Locations of zelko's local state. Every location hangs off the home directory and is
// resolved when asked for, never cached, so a changed HOME (tests, sandboxed runs) is seen.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zelko {

// HOME when set and non-empty, else the password database entry of the current user.
// Throws std::runtime_error when neither gives a directory.
std::filesystem::path home_dir();

// ~/.zelko, the root of every cache, vault and log of the tool.
std::filesystem::path zelko_dir();

// A location below the home directory, resolved on each use. It converts to a path wherever
// one is expected and joins with "/" like one, so it reads like a constant at the call site.
class HomePath {
 public:
  constexpr explicit HomePath(std::string_view relative) : relative_(relative) {}

  std::filesystem::path path() const { return home_dir() / relative_; }
  operator std::filesystem::path() const { return path(); }  // NOLINT(google-explicit-constructor)
  std::string string() const { return path().string(); }
  std::filesystem::path operator/(const std::filesystem::path& rhs) const { return path() / rhs; }

 private:
  std::string_view relative_;
};

// Where undecodable payloads are saved for later inspection (write_error).
inline constexpr HomePath ERROR_LOG_DIR{".zelko/errors"};

// The user's defaults cache.
std::filesystem::path defaults_file_cache_path();
// The cache of configuration parameters.
std::filesystem::path config_cache_path();

// The four encrypted session caches.
std::filesystem::path okta_session_vault_path();
std::filesystem::path google_session_vault_path();
std::filesystem::path sts_sessions_vault_path();
std::filesystem::path sso_saml_vault_path();
// All four, in the order they are wiped: okta, google, sts, saml.
std::array<std::filesystem::path, 4> vault_paths();

// Creates the directory and its missing parents. Every level inside ~/.zelko (and `dir`
// itself when it lies elsewhere) is owner-only (0700), since they hold sessions and secrets:
// one made now is created so, one found looser is tightened, and one that belongs to another
// user, or is not a directory, is refused. Throws LocalStateError naming the directory.
void ensure_private_directories(const std::filesystem::path& dir);
// The same with every failure reported through `ec` instead.
void create_private_directories(const std::filesystem::path& dir, std::error_code& ec);

// "<path> is a symbolic link to <target>, which does not exist" when it is one, else nothing.
// Such a link reads as a missing file, yet no file can be made in its place: the name is taken.
std::optional<std::string> dangling_link(const std::filesystem::path& path);

// Lock files that serialise building AWS clients across processes.
std::filesystem::path aws_client_lock_dir();

}  // namespace zelko
