#pragma once
// KMS access of the data layer: decrypting audit values (under their parameter-ARN
// encryption context) and encrypting and decrypting password-protected values (one-time
// secrets), whose encryption context binds the ciphertext to the tool and to the password.
// A wrong password is refused by KMS itself (InvalidCiphertextException), so no password is
// ever stored.

#include <optional>
#include <string>
#include <string_view>

#include "aws/kms.hpp"

namespace zelko {

// The "encryptor" entry of password encryption contexts unless configured otherwise. Every
// one-time secret ever written carries it; changing it makes existing secrets unreadable.
inline constexpr const char* DEFAULT_KMS_ENCRYPTOR = "zelko";

struct KmsKey {
  std::string id;     // KMS key id
  std::string alias;  // short alias, as in the "/zelko/kms/" parameters
  friend bool operator==(const KmsKey&, const KmsKey&) = default;
};

class KmsDao {
 public:
  explicit KmsDao(aws::KmsClient kms, std::string encryptor = DEFAULT_KMS_ENCRYPTOR);

  // {"encryptor": <this tool's encryptor>, "password": password}
  aws::EncryptionContext password_context(const std::string& password) const;

  // Base64 ciphertext (as text or as the bytes of that text) to plain text. With a password,
  // under the password context; without, under no context.
  std::string decrypt(std::string_view base64_ciphertext, const std::optional<std::string>& password) const;
  std::string decrypt_with_context(std::string_view base64_ciphertext, const aws::EncryptionContext& context) const;
  // The raw ciphertext bytes of `value` under the password context.
  std::string encrypt(const std::string& key_id, const std::string& value, const std::string& password) const;

  const std::string& encryptor() const { return encryptor_; }

 private:
  std::string decrypt_blob(std::string_view base64_ciphertext, aws::EncryptionContext context) const;

  aws::KmsClient kms_;
  std::string encryptor_;
};

}  // namespace zelko
