#pragma once
// One-time codes of RFC 4226 (HOTP) and RFC 6238 (TOTP) with HMAC-SHA-1, the parameters every
// authenticator app uses for the codes behind a QR code.

#include <cstdint>
#include <string>
#include <string_view>

namespace zelko::totp {

inline constexpr int DEFAULT_DIGITS = 6;
inline constexpr std::int64_t DEFAULT_STEP_SECONDS = 30;

// The HOTP value of `key` (raw bytes) at `counter`, as `digits` decimal digits with leading zeros.
// `digits` must be between 1 and 9 (ValueError otherwise).
std::string hotp(std::string_view key, std::uint64_t counter, int digits = DEFAULT_DIGITS);

// The TOTP value of `key` (raw bytes) at `unix_seconds` (not before the epoch).
std::string code_at(std::string_view key, std::int64_t unix_seconds, int digits = DEFAULT_DIGITS,
                    std::int64_t step_seconds = DEFAULT_STEP_SECONDS);

// The six-digit code of an authenticator secret (base32 text) at `unix_seconds`.
std::string code_from_secret(std::string_view base32_secret, std::int64_t unix_seconds);

}  // namespace zelko::totp
