#pragma once
// Byte and text encodings the AWS protocols need: hex, SHA-256 and HMAC, Base64, percent
// encoding, CRC32, and the timestamp formats of the wire.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/text.hpp"

namespace zelko::aws {

using Timestamp = std::chrono::system_clock::time_point;

std::string to_hex(std::string_view bytes);
std::string sha256(std::string_view data);       // raw 32 bytes
std::string sha256_hex(std::string_view data);   // lower-case hex
// Lower-case hex; only for naming cache files the way the AWS CLI names them.
std::string sha1_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);  // raw 32 bytes

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; whitespace is ignored. Fails with std::invalid_argument.
std::string base64_decode(std::string_view text);

// RFC 3986 percent-encoding: everything but A-Z a-z 0-9 - _ . ~ is encoded (and '/' kept
// when `keep_slash`), with upper-case hex digits, as SigV4 and the query protocol require.
std::string uri_encode(std::string_view text, bool keep_slash = false);
// Undoes percent-encoding; '+' is left alone. Malformed escapes are kept as they are.
std::string uri_decode(std::string_view text);
// application/x-www-form-urlencoded body from ordered pairs, encoded with uri_encode.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// CRC-32 (IEEE), as DynamoDB sends in x-amz-crc32.
std::uint32_t crc32(std::string_view data);

// 20150830T123600Z
std::string format_amz_date(Timestamp t);
// 2015-08-30T12:36:00Z (fractional seconds when not whole).
std::string format_iso8601(Timestamp t);
// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; nullopt when malformed.
std::optional<Timestamp> parse_iso8601(std::string_view text);
Timestamp from_epoch_seconds(double seconds);
double to_epoch_seconds(Timestamp t);

// trim and to_lower come from util/text.hpp (found from this namespace as zelko::trim etc.).
bool iequals(std::string_view a, std::string_view b);

}  // namespace zelko::aws
