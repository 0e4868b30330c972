#include "auth/secret_codec.hpp"

#include <array>
#include <cstdint>

#include "util/value_error.hpp"

namespace zelko::secrets {

namespace {

constexpr std::string_view STANDARD = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL_SAFE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view chars_of(Base64Alphabet alphabet) { return alphabet == Base64Alphabet::UrlSafe ? URL_SAFE : STANDARD; }

// -1 for characters outside the alphabet.
std::array<int, 256> reverse_table(std::string_view chars) {
  std::array<int, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < chars.size(); ++i) table[static_cast<unsigned char>(chars[i])] = static_cast<int>(i);
  return table;
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  const std::string_view chars = chars_of(alphabet);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Three bytes make 24 bits, cut into four indexes of 6 bits: "Man" is 0x4D616E, which gives 19,
  // 22, 5 and 46, so "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    out += chars[(v >> 18) & 63];
    out += chars[(v >> 12) & 63];
    out += chars[(v >> 6) & 63];
    out += chars[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The one or two bytes left over sit at the top of the 24 bits with zeros below: "M" gives
    // "TQ==" and "Ma" gives "TWE=".
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += chars[(v >> 18) & 63];
    out += chars[(v >> 12) & 63];
    out += rest == 2 ? chars[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_decode(std::string_view text, Base64Alphabet alphabet) {
  static const std::array<int, 256> standard = reverse_table(STANDARD);
  static const std::array<int, 256> url_safe = reverse_table(URL_SAFE);
  const std::array<int, 256>& table = alphabet == Base64Alphabet::UrlSafe ? url_safe : standard;

  if (text.size() % 4 != 0) throw ValueError("Base64 text has a length that is not a multiple of four.");
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  // Only the last two places can count as padding. An '=' anywhere else stays among the data
  // characters and fails the table lookup, as in "ab=c".
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  const std::size_t data_chars = text.size() - padding;

  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const int v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) throw ValueError("Base64 text contains a character outside its alphabet.");
    // Old bits run off the top of the 32-bit accumulator without harm: fewer than eight are still
    // waiting at this point, and the rest have left as bytes.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string base32_decode(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  bool padding_seen = false;
  for (const char raw : text) {
    if (raw == ' ' || raw == '\t' || raw == '-' || raw == '\n' || raw == '\r') continue;
    if (raw == '=') {
      padding_seen = true;
      continue;
    }
    // Separators are skipped even after an '=', so only a further data character ends up here.
    if (padding_seen) throw ValueError("Base32 text continues after its padding.");
    int v = -1;
    if (raw >= 'A' && raw <= 'Z') v = raw - 'A';
    else if (raw >= 'a' && raw <= 'z') v = raw - 'a';
    else if (raw >= '2' && raw <= '7') v = raw - '2' + 26;
    if (v < 0) throw ValueError("Base32 text contains a character outside its alphabet.");
    // At most 7 bits wait before a character and 12 after it, so 16 bits hold all that is still
    // needed.
    acc = ((acc << 5) | static_cast<std::uint32_t>(v)) & 0xFFFF;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Text of separators and padding alone, or one single character with its 5 bits, makes no byte
  // and is an error, not an empty secret.
  if (out.empty()) throw ValueError("Base32 text holds no data.");
  return out;
}

}  // namespace zelko::secrets
