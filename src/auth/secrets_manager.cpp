#include "auth/secrets_manager.hpp"

#include <cstdlib>
#include <thread>

#include "auth/sessions/sign_in_error.hpp"
#include "auth/totp.hpp"
#include "auth/zelko_keyring.hpp"
#include "io/utils.hpp"
#include "util/assertion_failure.hpp"

namespace zelko {

namespace {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> non_empty_env(const char* name) {
  std::optional<std::string> v = env_value(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// Keeps the MFA secret next to the password in the same namespace: user "u1" has the entries "u1"
// and "u1-mfa".
std::string mfa_entry(const std::string& user) { return user + "-mfa"; }

}  // namespace

CredentialStoreKind choose_credential_store(const std::string& os, const std::optional<std::string>& override_keyring) {
  if (os == "Windows") return CredentialStoreKind::WindowsCredentialManager;
  if (override_keyring == "true") return CredentialStoreKind::EncryptedFile;
  if (os == "Darwin") return CredentialStoreKind::MacKeychain;
  if (os == "Linux") return CredentialStoreKind::EncryptedFile;
  throw SignInError(SignInFailure::NotConfigured, UNSUPPORTED_KEYRING_MESSAGE, SignInReport::BareErrorLine);
}

std::unique_ptr<CredentialStore> make_credential_store(CredentialStoreKind kind) {
  switch (kind) {
    case CredentialStoreKind::WindowsCredentialManager:
      return make_windows_credential_store();
    case CredentialStoreKind::MacKeychain:
      return make_macos_keychain_store();
    case CredentialStoreKind::EncryptedFile:
      break;
  }
  return std::make_unique<ZelkoKeyring>();
}

MfaClock MfaClock::system() {
  return MfaClock{
      [] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
      },
      [](std::chrono::seconds d) { std::this_thread::sleep_for(d); },
  };
}

SecretsManager::SecretsManager()
    : SecretsManager(std::shared_ptr<CredentialStore>(
          make_credential_store(choose_credential_store(Utils::get_os(), env_value("OVERRIDE_KEYRING"))))) {}

SecretsManager::SecretsManager(std::shared_ptr<CredentialStore> store, MfaClock clock)
    : store_(std::move(store)), clock_(std::move(clock)) {
  // Checked once here, so the methods can use store_ and clock_ without testing them again.
  if (!store_) throw AssertionFailure("SecretsManager needs a credential store.");
  if (!clock_.now_unix_seconds || !clock_.sleep) throw AssertionFailure("SecretsManager needs a clock and a sleeper.");
}

std::optional<std::string> SecretsManager::get_password(const std::string& user) {
  if (auto v = non_empty_env("ZELKO_PASSWORD_OVERRIDE")) return v;
  return store_->get_password(ZELKO_KEYRING_NAMESPACE, user);
}

void SecretsManager::set_password(const std::string& user, const std::string& password) {
  store_->set_password(ZELKO_KEYRING_NAMESPACE, user, password);
}

std::optional<std::string> SecretsManager::get_mfa_password(const std::string& user) {
  if (auto v = non_empty_env("ZELKO_MFA_SECRET_OVERRIDE")) return v;
  return store_->get_password(ZELKO_KEYRING_NAMESPACE, mfa_entry(user));
}

void SecretsManager::use_prompter(std::shared_ptr<SignInPrompter> prompter) {
  std::lock_guard lock(prompter_lock_);
  prompter_ = std::move(prompter);
}

SignInPrompter& SecretsManager::prompter() {
  std::lock_guard lock(prompter_lock_);
  if (!prompter_) prompter_ = terminal_prompter();
  return *prompter_;
}

void SecretsManager::set_mfa_secret(const std::string& user, const std::string& mfa_secret) {
  store_->set_password(ZELKO_KEYRING_NAMESPACE, mfa_entry(user), mfa_secret);
}

std::string SecretsManager::generate_mfa(const std::string& user) {
  const std::optional<std::string> secret = get_mfa_password(user);
  if (!secret || secret->empty())
    throw std::runtime_error("No MFA secret is stored for user " + user +
                             "; one-time codes cannot be generated. Run the configure command to store it.");
  const std::string code = totp::code_from_secret(*secret, clock_.now_unix_seconds());
  prompter().say("Authenticating with one-time token: " + code);
  return code;
}

std::string SecretsManager::get_next_mfa(const std::string& user) {
  std::lock_guard lock(mfa_mutex_);
  std::string code = generate_mfa(user);
  while (last_code_ == code) {
    prompter().say("Last token " + code + " has been used, waiting for new MFA token...");
    clock_.sleep(std::chrono::seconds(3));
    code = generate_mfa(user);
  }
  last_code_ = code;
  return code;
}

std::optional<std::string> SecretsManager::get_encryption_key() {
  return store_->get_password(ZELKO_KEYRING_NAMESPACE, KEYCHAIN_ENCRYPTION_KEY);
}

void SecretsManager::set_encryption_key(const std::string& encryption_key) {
  store_->set_password(ZELKO_KEYRING_NAMESPACE, KEYCHAIN_ENCRYPTION_KEY, encryption_key);
}

bool SecretsManager::delete_encryption_key() {
  return store_->delete_password(ZELKO_KEYRING_NAMESPACE, KEYCHAIN_ENCRYPTION_KEY);
}

}  // namespace zelko
