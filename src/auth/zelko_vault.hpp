#pragma once
// ZelkoVault: the Fernet cipher of the session cache files. The key is chosen once, at
// construction: the credential store entry "zelko-encryption-key" normally; with the
// credential store disabled, ZELKO_VAULT_KEY or else the key file ~/.zelko/lockbox/vault.key.
// Whenever a key has to be made anew, the four vault files are deleted first, so a new key
// never meets cache files written under an old one.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "auth/fernet.hpp"
#include "util/cipher.hpp"

namespace zelko {

class SecretsManager;

class ZelkoVault final : public CacheCipher {
 public:
  // With `keychain_enabled`, reads (or creates) the key entry through `secrets_mgr`.
  ZelkoVault(bool keychain_enabled, SecretsManager& secrets_mgr);
  // The same with a SecretsManager of its own, made only when the credential store is used.
  explicit ZelkoVault(bool keychain_enabled = true);

  // A Fernet token (URL-safe Base64 text) for `plain`: text taken as UTF-8 bytes, or bytes.
  std::string encrypt(const std::string& plain) const override;
  std::string encrypt(const std::vector<std::uint8_t>& plain) const;
  // The plain bytes of a token; InvalidTokenError for a token made under another key or damaged.
  std::string decrypt(const std::string& token) const override;

  // ~/.zelko/lockbox/vault.key
  static std::filesystem::path key_file_path();

 private:
  explicit ZelkoVault(const std::string& key_text);

  FernetKey key_;
};

}  // namespace zelko
