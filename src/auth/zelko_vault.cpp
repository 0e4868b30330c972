#include "auth/zelko_vault.hpp"

#include <cstdlib>
#include <optional>

#include <openssl/crypto.h>

#include "auth/private_file.hpp"
#include "auth/secrets_manager.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/utils.hpp"

namespace zelko {

namespace {

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string key_from_store(SecretsManager& secrets_mgr) {
  if (std::optional<std::string> stored = secrets_mgr.get_encryption_key(); stored && !stored->empty())
    return *stored;
  log::info("No vault key in the credential store; removing the session caches and making a new key.");
  Utils::wipe_vaults();
  std::string key = FernetKey::generate_text();
  secrets_mgr.set_encryption_key(key);
  return key;
}

std::string key_from_installation() {
  if (const char* env = std::getenv("ZELKO_VAULT_KEY"); env != nullptr && *env != '\0') return env;
  const std::filesystem::path file = ZelkoVault::key_file_path();
  if (std::optional<std::string> text = secrets::read_file_if_exists(file)) {
    std::string key = trimmed(std::move(*text));
    return key;
  }
  log::info("No vault key file; removing the session caches and making a new key.");
  Utils::wipe_vaults();
  std::string key = FernetKey::generate_text();
  secrets::ensure_private_dir(file.parent_path());
  if (!secrets::create_private_file(file, key + "\n")) {
    // Another zelko process made the file first: its key is the one every run must share.
    OPENSSL_cleanse(key.data(), key.size());
    std::optional<std::string> text = secrets::read_file_if_exists(file);
    if (!text) throw std::runtime_error("The vault key file " + file.string() + " vanished while it was being read.");
    return trimmed(std::move(*text));
  }
  return key;
}

std::string choose_key(bool keychain_enabled, SecretsManager* secrets_mgr) {
  if (!keychain_enabled) return key_from_installation();
  if (secrets_mgr != nullptr) return key_from_store(*secrets_mgr);
  SecretsManager own;
  return key_from_store(own);
}

}  // namespace

ZelkoVault::ZelkoVault(const std::string& key_text) : key_(FernetKey::parse(key_text)) {}

ZelkoVault::ZelkoVault(bool keychain_enabled, SecretsManager& secrets_mgr)
    : ZelkoVault(choose_key(keychain_enabled, &secrets_mgr)) {}

ZelkoVault::ZelkoVault(bool keychain_enabled) : ZelkoVault(choose_key(keychain_enabled, nullptr)) {}

std::filesystem::path ZelkoVault::key_file_path() { return zelko_dir() / "lockbox" / "vault.key"; }

std::string ZelkoVault::encrypt(const std::string& plain) const { return fernet::encrypt(key_, plain); }

std::string ZelkoVault::encrypt(const std::vector<std::uint8_t>& plain) const {
  return fernet::encrypt(key_, std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
}

std::string ZelkoVault::decrypt(const std::string& token) const { return fernet::decrypt(key_, token); }

}  // namespace zelko
