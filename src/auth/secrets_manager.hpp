#pragma once
// The user's local secrets: the identity-provider password, the MFA secret behind the
// authenticator QR code, and the vault key of the session caches, all under the service name
// "zelko" in the credential store chosen for this platform; plus the one-time codes made from
// the MFA secret.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/sessions/prompter.hpp"
#include "auth/credential_store.hpp"

namespace zelko {

inline constexpr const char* ZELKO_KEYRING_NAMESPACE = "zelko";
inline constexpr const char* KEYCHAIN_ENCRYPTION_KEY = "zelko-encryption-key";
inline constexpr const char* UNSUPPORTED_KEYRING_MESSAGE =
    "Only OSX and MAC and Linux with installed SecretStorage are supported for OKTA + Keyring integration.";

enum class CredentialStoreKind { WindowsCredentialManager, EncryptedFile, MacKeychain };

// The store for an operating system as Utils::get_os() names it ("Windows", "Darwin", "Linux")
// and the value of OVERRIDE_KEYRING. Raises SignInError (NotConfigured) on any other system.
CredentialStoreKind choose_credential_store(const std::string& os, const std::optional<std::string>& override_keyring);

// A new store of that kind (the encrypted file store with its default options).
std::unique_ptr<CredentialStore> make_credential_store(CredentialStoreKind kind);

// Where get_next_mfa reads the time and how it waits; tests replace both.
struct MfaClock {
  std::function<std::int64_t()> now_unix_seconds;
  std::function<void(std::chrono::seconds)> sleep;
  // The system clock and a real sleep.
  static MfaClock system();
};

class SecretsManager {
 public:
  // Chooses the store for this process from the operating system and OVERRIDE_KEYRING.
  SecretsManager();
  // Uses `store` (tests, and callers that already hold a store).
  explicit SecretsManager(std::shared_ptr<CredentialStore> store, MfaClock clock = MfaClock::system());

  SecretsManager(const SecretsManager&) = delete;
  SecretsManager& operator=(const SecretsManager&) = delete;

  // ZELKO_PASSWORD_OVERRIDE when set and not empty, else the stored password of `user`.
  std::optional<std::string> get_password(const std::string& user);
  void set_password(const std::string& user, const std::string& password);

  // ZELKO_MFA_SECRET_OVERRIDE when set and not empty, else the entry "<user>-mfa".
  std::optional<std::string> get_mfa_password(const std::string& user);
  void set_mfa_secret(const std::string& user, const std::string& mfa_secret);

  // The current six-digit code of the user's MFA secret; prints
  // "Authenticating with one-time token: <code>". Fails with std::runtime_error when no secret
  // is stored, and with ValueError when the secret is not base32.
  std::string generate_mfa(const std::string& user);
  // A code different from the last one this object handed out, waiting for the next time step
  // when needed. Calls from several threads are serialised.
  std::string get_next_mfa(const std::string& user);

  // The vault key entry; the password override never applies to it.
  std::optional<std::string> get_encryption_key();
  void set_encryption_key(const std::string& encryption_key);
  // Removes the vault key entry; the next vault then starts with a new key and empty caches.
  bool delete_encryption_key();

  CredentialStore& store() { return *store_; }

  // Where the codes it generates are announced; the terminal unless another is given.
  void use_prompter(std::shared_ptr<SignInPrompter> prompter);

 private:
  SignInPrompter& prompter();

  std::mutex prompter_lock_;
  std::shared_ptr<SignInPrompter> prompter_;
  std::shared_ptr<CredentialStore> store_;
  MfaClock clock_;
  std::mutex mfa_mutex_;
  std::optional<std::string> last_code_;
};

}  // namespace zelko
