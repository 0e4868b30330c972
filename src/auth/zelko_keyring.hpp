#pragma once
// ZelkoKeyring: zelko's own encrypted credential file, used on Linux and wherever
// OVERRIDE_KEYRING=true asks for it instead of the system's store.
//
// Location: ~/.zelko/lockbox/keyring, mode 0600, in a directory tightened to 0700.
//
// Format (JSON text, version 1):
//   {"format": "zelko-keyring", "version": 1, "scheme": "scrypt+aes-256-gcm",
//    "kdf": {"n": 32768, "r": 8, "p": 1, "salt": "<base64, 16 bytes>"},
//    "reference": "<base64 of nonce(12) | ciphertext | tag(16)>",
//    "entries":   "<base64 of nonce(12) | ciphertext | tag(16)>"}
//
// Scheme: a 256-bit key is derived from the store password with scrypt (cost recorded in
// "kdf", so a store written with a cheaper cost still opens). "reference" holds a fixed text
// and proves the password: when it does not open, or opens to something else, the password is
// wrong. "entries" holds every service/user/secret triple in one AES-256-GCM message, so the
// file shows neither secrets nor user names, only their total size. Both messages use the
// header fields (format, version, scheme, cost, salt) and their own label as associated data,
// so a changed header or swapped message fails authentication. Every write draws a new salt
// (hence a new key) and new nonces from RAND_bytes and replaces the file atomically;
// writers in several processes are serialised by an advisory lock on "<file>.lock" and each
// re-reads the file under the lock, so no update is lost.
//
// The password comes from ZELKO_KEYRING_PASSWORD when set, otherwise from a hidden prompt;
// it is asked for on the first use that needs it and kept by the object for later uses. A
// wrong typed password is asked for again, up to three times in all; then, as for a wrong
// ZELKO_KEYRING_PASSWORD, the run is refused with "The keyring password is wrong".
//
// Kept unlocking (setting keyring_keep_minutes in ~/.zelko/config, off unless set): after an
// unlock the derived key (never the password), with the salt and cost it belongs to, is kept
// in the kernel keyring of the user for that many minutes (kept_key.hpp), and later runs
// within that time open the store with it instead of asking. A key that no longer opens the
// store (a new password, a store written anew) is dropped and the password asked for.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "auth/credential_store.hpp"
#include "util/local_state_error.hpp"

namespace zelko {

// The store password did not open the store: an ordinary refusal, which the top-level handler
// prints as an error line before ending the run with status 1.
class IncorrectPasswordError : public LocalStateError {
 public:
  explicit IncorrectPasswordError(const std::string& message) : LocalStateError(message) {}
};

// The store file cannot be read as a store of a format this build knows. Only the user can
// put it right, so the run ends with the text alone, as for any unusable local file.
class KeyringFileError : public LocalStateError {
 public:
  using LocalStateError::LocalStateError;
};

// scrypt cost: N (a power of two), r and p. The default costs about 32 MiB and a tenth of a
// second per derivation, the usual interactive setting.
struct ScryptCost {
  std::uint64_t n = std::uint64_t{1} << 15;
  std::uint64_t r = 8;
  std::uint64_t p = 1;
};

// Reads one line without echo after showing `prompt`; nothing when input has ended.
using HiddenLineReader = std::function<std::optional<std::string>(const std::string& prompt)>;

struct KeyringOptions {
  // Empty: ZelkoKeyring::default_path(), resolved when the store is used.
  std::filesystem::path file;
  // The cost of new writes; reading always uses the cost recorded in the file.
  ScryptCost cost{};
  // Empty: the hidden line of zelko's terminal prompts.
  HiddenLineReader read_hidden;
  // Shows the person a line (the unlock hint, a refused new password); empty: the terminal.
  std::function<void(const std::string&)> say;
  // Minutes the unlocked key is kept in the kernel keyring for later runs (0: not kept);
  // empty: the setting keyring_keep_minutes of ~/.zelko/config.
  std::optional<double> keep_minutes;
};

class ZelkoKeyring final : public CredentialStore {
 public:
  static constexpr const char* FORMAT = "zelko-keyring";
  static constexpr int VERSION = 1;
  static constexpr const char* SCHEME = "scrypt+aes-256-gcm";

  static constexpr const char* UNLOCK_HINT =
      "You may avoid unlock prompts by setting the environment variable: `ZELKO_KEYRING_PASSWORD` to your keyring "
      "password.";
  static constexpr const char* UNLOCK_PROMPT = "Please enter password for encrypted keyring: ";
  static constexpr const char* NEW_PASSWORD_PROMPT = "Please set a password for your new keyring: ";
  static constexpr const char* CONFIRM_PASSWORD_PROMPT = "Please confirm the password: ";
  static constexpr const char* BLANK_PASSWORD_MESSAGE = "Password cannot be blank.";
  static constexpr const char* MISMATCH_MESSAGE = "Error: Your passwords didn't match";
  static constexpr const char* WRONG_PASSWORD_MESSAGE = "The keyring password is wrong.";
  // Typed passwords asked for before the run is refused.
  static constexpr int UNLOCK_ATTEMPTS = 3;
  // The longest time an unlocked key may be kept: a day.
  static constexpr double MAX_KEEP_MINUTES = 24 * 60;

  ZelkoKeyring();
  explicit ZelkoKeyring(KeyringOptions options);
  ~ZelkoKeyring() override;
  ZelkoKeyring(const ZelkoKeyring&) = delete;
  ZelkoKeyring& operator=(const ZelkoKeyring&) = delete;

  // Nothing when the store file does not exist (no prompt then) or has no such entry.
  std::optional<std::string> get_password(const std::string& service, const std::string& user) override;
  // Starts the store when its file does not exist yet.
  void set_password(const std::string& service, const std::string& user, const std::string& password) override;
  bool delete_password(const std::string& service, const std::string& user) override;

  // ~/.zelko/lockbox/keyring
  static std::filesystem::path default_path();
  std::filesystem::path path() const;

 private:
  using Key = std::array<unsigned char, 32>;
  using Entries = std::map<std::pair<std::string, std::string>, std::string>;
  struct StoreFile;

  std::optional<StoreFile> load() const;
  Key unlock(const StoreFile& file);
  Key derive_cached(const std::string& password, const std::string& salt, const ScryptCost& cost);
  Entries read_entries(const StoreFile& file, const Key& key) const;
  // Writes under a new salt (so a new key) from the password.
  void save(const Entries& entries, const std::string& password);
  // Writes under the file's own salt and key, new nonces: for a store unlocked by a kept key.
  void save_with_key(const Entries& entries, const StoreFile& file, const Key& key);
  void write_store(const Entries& entries, const std::string& salt, const ScryptCost& cost, const Key& key);
  // Writes back under the password when one is known to this run, else under the key.
  void rewrite(const Entries& entries, const StoreFile& file, const Key& key);
  bool knows_password() const;
  bool opens(const StoreFile& file, const Key& key) const;
  // The kept key: how long (0: off), where, and whether one matches this file.
  std::chrono::seconds keep_time() const;
  std::chrono::seconds read_keep_time() const;
  std::string kept_description() const;
  std::optional<Key> kept_key(const StoreFile& file) const;
  void keep_unlocked(const std::string& salt, const ScryptCost& cost, const Key& key) const;
  std::string existing_password();
  std::string new_password();
  std::string read_hidden(const std::string& prompt) const;
  void say(const std::string& line) const;
  void forget_password();

  std::mutex mutex_;
  KeyringOptions options_;
  std::optional<std::string> password_;
  // The last derivation, so repeated reads of an unchanged file pay for scrypt once.
  struct CachedKey {
    std::string password;
    std::string salt;
    std::uint64_t n = 0, r = 0, p = 0;
    Key key{};
  };
  std::optional<CachedKey> cached_;
  mutable std::optional<std::chrono::seconds> keep_time_;  // read once per object
};

}  // namespace zelko
