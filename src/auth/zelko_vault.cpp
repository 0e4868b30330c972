#include "auth/zelko_vault.hpp"

#include <cstdlib>
#include <optional>
#include <system_error>

#include <openssl/crypto.h>

#include "auth/private_file.hpp"
#include "auth/secrets_manager.hpp"
#include "util/atomic_file.hpp"
#include "util/value_error.hpp"
#include "util/file_lock.hpp"
#include "util/local_state_error.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "io/utils.hpp"

namespace zelko {

namespace {

// Text made up only of blanks comes back empty, which then counts as a damaged key rather than a
// missing one.
std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Parses the text and discards the result. Only ValueError means "not a key"; any other exception
// goes on to the caller.
bool is_valid_key(const std::string& text) {
  try {
    FernetKey::parse(text);
    return true;
  } catch (const ValueError&) {
    return false;
  }
}

// A new key is about to replace one that is missing or damaged, so the session caches it
// encrypted can no longer be read. Without a key they are simply deleted. With a damaged one
// they are moved aside, never lost, and the user is told where they went: `damage` says what
// was found damaged.
void retire_session_caches(const std::optional<std::string>& damage, const std::string& missing_notice) {
  if (!damage) {
    log::info("{}", missing_notice);
    Utils::wipe_vaults();
    return;
  }
  std::string moved;
  for (const auto& cache : vault_paths()) {
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing, so a cache
    // that is absent or cannot be examined is skipped.
    if (!std::filesystem::is_regular_file(cache, ec)) continue;
    try {
      // Builds a comma-separated list for the warning: the first path has no separator, and later
      // ones are preceded by ", ".
      moved += (moved.empty() ? "" : ", ") + move_aside(cache).string();
    } catch (const std::system_error&) {
      // Left in place it fails to decrypt under the new key, and is moved aside then.
    }
  }
  log::warn("{}{} A new vault key was made; you will be signed in again.", *damage,
            moved.empty() ? std::string() : " The session caches it encrypted were moved aside: " + moved + ".");
}

// An absent entry and an empty one both leave `damage` unset, so the caches are deleted. Only a
// non-empty value that fails to parse counts as damage and gets them moved aside.
std::string key_from_store(SecretsManager& secrets_mgr) {
  std::optional<std::string> damage;
  if (std::optional<std::string> stored = secrets_mgr.get_encryption_key(); stored && !stored->empty()) {
    if (is_valid_key(*stored)) return *stored;
    // Wipes the rejected text from memory before its string is released, since even a damaged key
    // may hold most of a real one.
    OPENSSL_cleanse(stored->data(), stored->size());
    damage = "The vault key in your credential store (\"zelko-encryption-key\") is damaged.";
  }
  // The caches are retired before the new key is stored, so a run that stops between the two steps
  // does not leave a new key beside caches written under the old one.
  retire_session_caches(damage,
                        "No vault key in the credential store; removing the session caches and making a new key.");
  std::string key = FernetKey::generate_text();
  secrets_mgr.set_encryption_key(key);
  return key;
}

std::string key_from_installation() {
  if (const char* env = std::getenv("ZELKO_VAULT_KEY"); env != nullptr && *env != '\0') {
    if (!is_valid_key(env))
      throw LocalStateError("ZELKO_VAULT_KEY does not hold a vault key (44 characters of URL-safe base64 for 32 "
                            "bytes). Correct it, or unset it to use the key in " +
                            ZelkoVault::key_file_path().string() + ".");
    return env;
  }
  const std::filesystem::path file = ZelkoVault::key_file_path();
  // Runs side by side may all find the file damaged or missing: one at a time decides, so the
  // later ones read the key the first one made instead of setting it aside as damaged too.
  std::filesystem::path lock_path = file;
  lock_path += ".lock";
  const FileLock lock(lock_path);
  std::optional<std::string> damage;
  std::optional<std::string> text;
  try {
    text = secrets::read_file_if_exists(file);
  } catch (const secrets::NotAFileError& e) {
    throw LocalStateError(std::string(e.what()) + ". Move it out of the way (a new key is then made and you sign in "
                          "again), then run zelko again.");
  } catch (const std::system_error& e) {
    throw LocalStateError("Unable to read the vault key file " + file.string() + ": " + e.code().message() +
                          ". Move it out of the way (a new key is then made and you sign in again), then run zelko "
                          "again.");
  }
  if (text) {
    std::string key = trimmed(std::move(*text));
    if (is_valid_key(key)) return key;
    OPENSSL_cleanse(key.data(), key.size());
    try {
      damage = "The vault key file " + file.string() + " is damaged; it was moved to " + move_aside(file).string() + ".";
    } catch (const std::system_error& e) {
      throw LocalStateError("The vault key file " + file.string() + " is damaged and could not be moved aside: " +
                            e.code().message() + ". Move it out of the way, then run zelko again.");
    }
  }
  retire_session_caches(damage, "No vault key file; removing the session caches and making a new key.");
  std::string key = FernetKey::generate_text();
  ensure_private_directories(file.parent_path());
  if (!secrets::create_private_file(file, key + "\n")) {
    // Another zelko process made the file first: its key is the one every run must share.
    OPENSSL_cleanse(key.data(), key.size());
    std::optional<std::string> theirs = secrets::read_file_if_exists(file);
    if (!theirs) throw std::runtime_error("The vault key file " + file.string() + " vanished while it was being read.");
    return trimmed(std::move(*theirs));
  }
  return key;
}

// A null `secrets_mgr` means the caller has none. A local one is then built, but only on the path
// that uses the credential store.
std::string choose_key(bool keychain_enabled, SecretsManager* secrets_mgr) {
  if (!keychain_enabled) return key_from_installation();
  if (secrets_mgr != nullptr) return key_from_store(*secrets_mgr);
  SecretsManager own;
  return key_from_store(own);
}

}  // namespace

// Both public constructors delegate here after choose_key has returned, so a failure to choose or
// parse a key leaves no half-built vault.
ZelkoVault::ZelkoVault(const std::string& key_text) : key_(FernetKey::parse(key_text)) {}

ZelkoVault::ZelkoVault(bool keychain_enabled, SecretsManager& secrets_mgr)
    : ZelkoVault(choose_key(keychain_enabled, &secrets_mgr)) {}

ZelkoVault::ZelkoVault(bool keychain_enabled) : ZelkoVault(choose_key(keychain_enabled, nullptr)) {}

std::filesystem::path ZelkoVault::key_file_path() { return zelko_dir() / "lockbox" / "vault.key"; }

std::string ZelkoVault::encrypt(const std::string& plain) const { return fernet::encrypt(key_, plain); }

std::string ZelkoVault::encrypt(const std::vector<std::uint8_t>& plain) const {
  // Views the bytes as characters without copying them; the explicit length keeps zero bytes from
  // ending the data early.
  return fernet::encrypt(key_, std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
}

std::string ZelkoVault::decrypt(const std::string& token) const { return fernet::decrypt(key_, token); }

}  // namespace zelko
