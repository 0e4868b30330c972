#pragma once
// Fernet tokens (version 0x80) as published: a 64-bit big-endian creation time, a random
// 128-bit IV, AES-128-CBC with PKCS #7 padding and an HMAC-SHA256 over everything before it,
// all in URL-safe Base64 with padding. Tokens made here open with any other Fernet
// implementation and the other way round, so cache files stay readable across tools.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelko {

// A token that is damaged, made under another key, or (when an age limit is asked for) too
// old or from too far in the future. The message never contains token or key material.
class InvalidTokenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FernetKey {
 public:
  static constexpr std::size_t HALF = 16;
  using Half = std::array<unsigned char, HALF>;

  // From the key text: URL-safe Base64 of 32 bytes (44 characters). Fails with ValueError.
  static FernetKey parse(std::string_view text);
  // A new key text from 32 bytes of the system's secure random source.
  static std::string generate_text();

  FernetKey(const FernetKey&) = default;
  FernetKey& operator=(const FernetKey&) = default;
  ~FernetKey();

  const Half& signing() const { return signing_; }
  const Half& encryption() const { return encryption_; }

 private:
  FernetKey() = default;
  Half signing_{};
  Half encryption_{};
};

struct FernetAgeLimit {
  std::uint64_t now = 0;       // seconds since the Unix epoch
  std::uint64_t ttl = 0;       // oldest accepted age in seconds
  std::uint64_t max_skew = 60; // tolerated creation time ahead of `now`
};

namespace fernet {

// A token for `plain` with a fresh random IV and the current time.
std::string encrypt(const FernetKey& key, std::string_view plain);
// The same with the creation time and IV chosen by the caller; only for reproducing known tokens.
std::string encrypt_with(const FernetKey& key, std::string_view plain, std::uint64_t timestamp,
                         const std::array<unsigned char, 16>& iv);
// The plain bytes of `token`. The age is checked only when `age` is given. Fails with InvalidTokenError.
std::string decrypt(const FernetKey& key, std::string_view token, const std::optional<FernetAgeLimit>& age = std::nullopt);

}  // namespace fernet
}  // namespace zelko
