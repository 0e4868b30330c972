/*
 * Turns bytes into encrypted, authenticated text tokens and back, under one 32-byte key split into
 * a signing half and an encryption half. encrypt draws an IV, reads the clock and hands both to
 * encrypt_with, which builds header, ciphertext and MAC in one buffer and encodes it. decrypt
 * walks the same layout in reverse: size and version first, then the age if asked for, then the
 * MAC, and it deciphers only once these pass. Every rejected token gives the same message, so the
 * caller cannot tell which check failed.
 */
#include "auth/fernet.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "auth/secret_codec.hpp"
#include "util/value_error.hpp"

namespace zelko {

namespace {

constexpr unsigned char VERSION = 0x80;
constexpr std::size_t TIMESTAMP_LEN = 8;
constexpr std::size_t IV_LEN = 16;
constexpr std::size_t MAC_LEN = 32;
// 1 + 8 + 16 = 25 bytes: the timestamp starts at offset 1, the IV at 9 and the ciphertext at 25.
constexpr std::size_t HEADER_LEN = 1 + TIMESTAMP_LEN + IV_LEN;
constexpr std::size_t BLOCK = 16;

const char* const INVALID_TOKEN = "The encrypted data is damaged or was made with a different key.";

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw std::runtime_error("OpenSSL could not allocate a cipher context.");
  return ctx;
}

// Shared by both directions, so they must pass the same range: everything from the version byte to
// the end of the ciphertext.
std::array<unsigned char, MAC_LEN> mac_of(const FernetKey& key, const unsigned char* data, std::size_t len) {
  std::array<unsigned char, MAC_LEN> mac{};
  unsigned int mac_len = 0;
  if (HMAC(EVP_sha256(), key.signing().data(), static_cast<int>(key.signing().size()), data, len, mac.data(),
           &mac_len) == nullptr ||
      mac_len != MAC_LEN)
    throw std::runtime_error("OpenSSL could not compute HMAC-SHA256.");
  return mac;
}

std::string to_string(const std::vector<unsigned char>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

// Each copy of a key wipes its own halves. OPENSSL_cleanse is used because a plain fill of memory
// about to die may be optimised away.
FernetKey::~FernetKey() {
  OPENSSL_cleanse(signing_.data(), signing_.size());
  OPENSSL_cleanse(encryption_.data(), encryption_.size());
}

FernetKey FernetKey::parse(std::string_view text) {
  std::string raw;
  try {
    raw = secrets::base64_decode(text, secrets::Base64Alphabet::UrlSafe);
  } catch (const ValueError&) {
    // Emptying the text sends malformed Base64 into the length check below, so both faults end in
    // the same ValueError.
    raw.clear();
  }
  if (raw.size() != 2 * HALF) {
    OPENSSL_cleanse(raw.data(), raw.size());
    throw ValueError("Fernet key must be 32 url-safe base64-encoded bytes.");
  }
  FernetKey key;
  // Bytes 0 to 15 sign and bytes 16 to 31 encrypt. Swapping the halves would make existing tokens
  // unreadable.
  for (std::size_t i = 0; i < HALF; ++i) {
    key.signing_[i] = static_cast<unsigned char>(raw[i]);
    key.encryption_[i] = static_cast<unsigned char>(raw[HALF + i]);
  }
  OPENSSL_cleanse(raw.data(), raw.size());
  return key;
}

std::string FernetKey::generate_text() {
  std::array<unsigned char, 2 * HALF> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    throw std::runtime_error("The system's secure random source failed.");
  std::string text = secrets::base64_encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()),
                                            secrets::Base64Alphabet::UrlSafe);
  OPENSSL_cleanse(raw.data(), raw.size());
  return text;
}

namespace fernet {

std::string encrypt(const FernetKey& key, std::string_view plain) {
  std::array<unsigned char, IV_LEN> iv{};
  // Under one key, a repeated IV would show which plain texts begin with the same block.
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
    throw std::runtime_error("The system's secure random source failed.");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return encrypt_with(key, plain, static_cast<std::uint64_t>(now.count()), iv);
}

std::string encrypt_with(const FernetKey& key, std::string_view plain, std::uint64_t timestamp,
                         const std::array<unsigned char, 16>& iv) {
  // Padding always adds 1 to 16 bytes, hence the + 1: 15 plain bytes take one block (25 + 16 + 32
  // = 73 in all), 16 take two (89), and empty input still takes one.
  std::vector<unsigned char> token(HEADER_LEN + (plain.size() / BLOCK + 1) * BLOCK + MAC_LEN);
  token[0] = VERSION;
  // Most significant byte first: i = 0 shifts by 56 bits, i = 7 by 0.
  for (std::size_t i = 0; i < TIMESTAMP_LEN; ++i)
    token[1 + i] = static_cast<unsigned char>((timestamp >> (8 * (TIMESTAMP_LEN - 1 - i))) & 0xFF);
  std::copy(iv.begin(), iv.end(), token.begin() + 1 + TIMESTAMP_LEN);

  CipherCtx ctx = new_ctx();
  int out_len = 0;
  int final_len = 0;
  // EVP's default padding for CBC is PKCS #7, which is what the format prescribes.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.encryption().data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), token.data() + HEADER_LEN, &out_len,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), token.data() + HEADER_LEN + out_len, &final_len) != 1)
    throw std::runtime_error("OpenSSL could not encrypt with AES-128-CBC.");
  const std::size_t signed_len = HEADER_LEN + static_cast<std::size_t>(out_len + final_len);
  const auto mac = mac_of(key, token.data(), signed_len);
  std::copy(mac.begin(), mac.end(), token.begin() + static_cast<std::ptrdiff_t>(signed_len));
  token.resize(signed_len + MAC_LEN);
  return secrets::base64_encode(to_string(token), secrets::Base64Alphabet::UrlSafe);
}

std::string decrypt(const FernetKey& key, std::string_view token, const std::optional<FernetAgeLimit>& age) {
  std::string raw;
  try {
    raw = secrets::base64_decode(token, secrets::Base64Alphabet::UrlSafe);
  } catch (const ValueError&) {
    throw InvalidTokenError(INVALID_TOKEN);
  }
  const auto* data = reinterpret_cast<const unsigned char*>(raw.data());
  // The smallest token carries one block of ciphertext: padding always adds at least one byte.
  if (raw.size() < HEADER_LEN + BLOCK + MAC_LEN || data[0] != VERSION) throw InvalidTokenError(INVALID_TOKEN);
  // The size check above keeps this subtraction from wrapping below zero.
  const std::size_t ciphertext_len = raw.size() - HEADER_LEN - MAC_LEN;
  if (ciphertext_len % BLOCK != 0) throw InvalidTokenError(INVALID_TOKEN);

  if (age) {
    std::uint64_t timestamp = 0;
    for (std::size_t i = 0; i < TIMESTAMP_LEN; ++i) timestamp = (timestamp << 8) | data[1 + i];
    // With now = 1000 and ttl = 60, a token made at 940 still passes and one made at 939 does not.
    if (timestamp + age->ttl < age->now) throw InvalidTokenError(INVALID_TOKEN);
    if (age->now + age->max_skew < timestamp) throw InvalidTokenError(INVALID_TOKEN);
  }

  const std::size_t signed_len = raw.size() - MAC_LEN;
  const auto mac = mac_of(key, data, signed_len);
  // The comparison takes the same time wherever the bytes differ, so timing does not reveal how
  // much of a forged MAC matched.
  if (CRYPTO_memcmp(mac.data(), data + signed_len, MAC_LEN) != 0) throw InvalidTokenError(INVALID_TOKEN);

  std::vector<unsigned char> plain(ciphertext_len);
  CipherCtx ctx = new_ctx();
  int out_len = 0;
  int final_len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.encryption().data(), data + 1 + TIMESTAMP_LEN) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &out_len, data + HEADER_LEN, static_cast<int>(ciphertext_len)) != 1)
    throw InvalidTokenError(INVALID_TOKEN);
  // A bad padding after a valid MAC means the token was made with a broken implementation.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + out_len, &final_len) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    throw InvalidTokenError(INVALID_TOKEN);
  }
  // Drops the padding: 20 plain bytes arrive as 32 of ciphertext, and the two calls return 16 + 4.
  plain.resize(static_cast<std::size_t>(out_len + final_len));
  std::string result = to_string(plain);
  OPENSSL_cleanse(plain.data(), plain.size());
  return result;
}

}  // namespace fernet
}  // namespace zelko
