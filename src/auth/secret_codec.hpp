#pragma once
// Byte encodings used by the local secret stores: Base64 in both alphabets of RFC 4648 and
// the base32 text of authenticator secrets. Decoders reject anything malformed, so a damaged
// token or file is reported instead of being half-read.

#include <string>
#include <string_view>

namespace zelko::secrets {

enum class Base64Alphabet { Standard, UrlSafe };

// Always padded with '='.
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet);
// Strict: only the alphabet's characters, length a multiple of four, padding only at the end.
// Fails with ValueError.
std::string base64_decode(std::string_view text, Base64Alphabet alphabet);

// RFC 4648 base32 as authenticator apps show it: case does not matter, spaces and hyphens
// are ignored, and the '=' padding may be left out. Fails with ValueError.
std::string base32_decode(std::string_view text);

}  // namespace zelko::secrets
