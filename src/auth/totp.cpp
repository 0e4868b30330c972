/*
 * Turns a shared secret and a moment into the short code an authenticator shows. The path runs one
 * way: code_from_secret() decodes the base32 text, code_at() turns the time into a step number,
 * and hotp() computes the digits from key and step. No state is kept between calls.
 */
#include "auth/totp.hpp"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "auth/secret_codec.hpp"
#include "util/value_error.hpp"

namespace zelko::totp {

std::string hotp(std::string_view key, std::uint64_t counter, int digits) {
  if (digits < 1 || digits > 9) throw ValueError("A one-time code has between 1 and 9 digits.");
  std::array<unsigned char, 8> message{};
  // Writes the counter big-endian, as HOTP requires: counter 1 becomes seven zero bytes and then
  // 01.
  for (std::size_t i = 0; i < message.size(); ++i)
    message[i] = static_cast<unsigned char>((counter >> (8 * (message.size() - 1 - i))) & 0xFF);

  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac.data(),
           &mac_len) == nullptr ||
      mac_len != 20)
    throw std::runtime_error("OpenSSL could not compute HMAC-SHA-1.");

  // Dynamic truncation (RFC 4226 section 5.3).
  const std::size_t offset = mac[mac_len - 1] & 0x0F;
  // The offset is at most 15, so the last byte read is index 18 of 20. Masking the top bit keeps
  // the value below 2^31.
  const std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                               (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                               (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                               static_cast<std::uint32_t>(mac[offset + 3]);
  OPENSSL_cleanse(mac.data(), mac.size());
  std::uint32_t modulus = 1;
  // Nine digits give 10^9, which still fits 32 bits; ten would overflow.
  for (int i = 0; i < digits; ++i) modulus *= 10;
  std::string code = std::to_string(binary % modulus);
  // Restores leading zeros: a remainder of 4567 with six digits becomes "004567".
  return std::string(static_cast<std::size_t>(digits) - code.size(), '0') + code;
}

std::string code_at(std::string_view key, std::int64_t unix_seconds, int digits, std::int64_t step_seconds) {
  if (unix_seconds < 0) throw ValueError("One-time codes are not defined before the Unix epoch.");
  if (step_seconds <= 0) throw ValueError("The time step of one-time codes must be positive.");
  // Whole steps since the epoch: second 59 with 30-second steps gives counter 1.
  return hotp(key, static_cast<std::uint64_t>(unix_seconds / step_seconds), digits);
}

std::string code_from_secret(std::string_view base32_secret, std::int64_t unix_seconds) {
  std::string key;
  try {
    key = secrets::base32_decode(base32_secret);
  } catch (const ValueError&) {
    // The secret itself must not reach a message or a log.
    throw ValueError("The stored MFA secret is not valid base32 text.");
  }
  std::string code = code_at(key, unix_seconds);
  OPENSSL_cleanse(key.data(), key.size());
  return code;
}

}  // namespace zelko::totp
