/*
 * Encrypts and decrypts through KMS, where a ciphertext opens only under the encryption context it
 * was made with. Both public decrypting methods meet in decrypt_blob, which decodes the base64,
 * calls KMS and refuses a result that is not UTF-8. Encrypting takes its context from the same
 * password_context as decrypting with a password, so the two match as long as encryptor and
 * password do.
 */
#include "data/kms_dao.hpp"

#include <stdexcept>

#include "aws/encoding.hpp"
#include "util/value_error.hpp"

namespace zelko {

namespace {

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code points
// beyond U+10FFFF.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;  // continuation bytes
    unsigned min = 0;   // smallest code point of that length (shorter forms are overlong)
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      min = 0x10000;
    } else {
      return false;
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
    // three continuation bytes. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    unsigned cp = c & (0x7Fu >> (n + 1));
    if (i + n >= s.size()) return false;  // truncated sequence
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    // C0 80 decodes to 0, below the minimum 0x80, and is refused as overlong.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

KmsDao::KmsDao(aws::KmsClient kms, std::string encryptor) : kms_(std::move(kms)), encryptor_(std::move(encryptor)) {}

aws::EncryptionContext KmsDao::password_context(const std::string& password) const {
  return {{"encryptor", encryptor_}, {"password", password}};
}

std::string KmsDao::decrypt_blob(std::string_view base64_ciphertext, aws::EncryptionContext context) const {
  aws::DecryptRequest r;
  r.ciphertext_blob = aws::base64_decode(base64_ciphertext);
  r.encryption_context = std::move(context);
  std::string plain = kms_.decrypt(r).plaintext;
  if (!is_utf8(plain)) throw ValueError("The decrypted value is not UTF-8 text.");
  return plain;
}

std::string KmsDao::decrypt(std::string_view base64_ciphertext, const std::optional<std::string>& password) const {
  // Only an absent password means no context; an empty one still builds the password context.
  return decrypt_blob(base64_ciphertext, password ? password_context(*password) : aws::EncryptionContext{});
}

std::string KmsDao::decrypt_with_context(std::string_view base64_ciphertext,
                                         const aws::EncryptionContext& context) const {
  return decrypt_blob(base64_ciphertext, context);
}

std::string KmsDao::encrypt(const std::string& key_id, const std::string& value, const std::string& password) const {
  aws::EncryptRequest r;
  r.key_id = key_id;
  r.plaintext = value;
  r.encryption_context = password_context(password);
  r.encryption_algorithm = "SYMMETRIC_DEFAULT";
  // These are raw bytes, while decrypt expects base64, so a caller must encode them in between.
  std::string blob = kms_.encrypt(r).ciphertext_blob;
  if (blob.empty()) throw std::runtime_error("Encryption failed using kms_key: " + key_id);
  return blob;
}

}  // namespace zelko
