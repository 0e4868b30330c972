#include "util/local_state.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "util/atomic_file.hpp"
#include "util/paths.hpp"

namespace zelko::local_state {

namespace fs = std::filesystem;

namespace {

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);  // a missing file or a refused removal leaves nothing to do
}

void remove_quietly_at(fs::path (*where)()) {
  // Resolving the home directory can fail too; a wipe must never end the run.
  try {
    remove_quietly(where());
  } catch (const std::exception&) {
  }
}

}  // namespace

void wipe_defaults() { remove_quietly_at(&defaults_file_cache_path); }

void wipe_config_cache() { remove_quietly_at(&config_cache_path); }

void wipe_vaults() {
  for (auto* where : {&okta_session_vault_path, &google_session_vault_path, &sts_sessions_vault_path,
                      &sso_saml_vault_path})
    remove_quietly_at(where);
}

void write_error(const std::string& file_name, const std::string& message) {
  const fs::path dir = ERROR_LOG_DIR;
  ensure_private_directories(dir);
  const fs::path target = dir / file_name;
  // What is saved may be a credential (a SAML assertion): owner-only whatever the umask, and
  // put in place of whatever has the name rather than written through a link.
  try {
    write_file_atomically(target, message, 0600, true);
  } catch (const std::system_error& e) {
    throw std::runtime_error("Unable to write error log " + target.string() + ": " + e.code().message());
  }
}

}  // namespace zelko::local_state
