/*
 * Helpers for cleaning, comparing and decoding text that work on bytes and do not consult the
 * locale. The two functions that prepare output for a terminal walk their input through the UTF-8
 * decoder, advancing by the length it reports, and rely on its convention that a malformed byte
 * comes back as its own value with length 1. The word suggestion is built on the edit distance,
 * which compares bytes rather than characters.
 */
#include "util/text.hpp"

#include <algorithm>

namespace zelko {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would never end.
  if (from.empty()) return text;
  // The search resumes after the inserted text, so replacing "a" with "aa" terminates and
  // replacements are not themselves replaced.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The index must lie inside the text. The length is at least 1 even for malformed input, so loops
// that add it always move forward.
std::pair<std::uint32_t, std::size_t> utf8_code_point_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 && b0 < 0xF0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return {b0, 1};
  // The mask strips the length marker from the lead byte, and each further byte adds six bits: E2
  // 82 AC gives 2, then 0x82, then 0x20AC.
  std::uint32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {b0, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms: E0 80 AF would decode to 0x2F, a plain slash spelled in three bytes.
  const std::uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {b0, 1};
  return {cp, len};
}

bool is_bidi_control(std::uint32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string terminal_safe(std::string_view text) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, len] = utf8_code_point_at(text, i);
    // A properly decoded code point from 0x80 up takes at least two bytes, so length 1 here means
    // a malformed byte.
    const bool stray_byte = len == 1 && cp >= 0x80;
    // A carriage return stays only as part of a CRLF pair; alone it would send the cursor back to
    // overwrite the line.
    const bool kept = cp == '\n' || cp == '\t' || (cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
    if (stray_byte || (control && !kept) || is_bidi_control(cp)) {
      out += REPLACEMENT;
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

std::string json_terminal_safe(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (std::size_t i = 0; i < json_text.size();) {
    const auto [cp, len] = utf8_code_point_at(json_text, i);
    const bool c1 = cp >= 0x80 && cp < 0xA0 && len > 1;
    if (cp == 0x7F || c1 || is_bidi_control(cp)) {
      // Outside strings JSON text is ASCII, so these stand inside a string, where an escape
      // means the same character.
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(cp >> shift) & 0xF];
    } else {
      out.append(json_text, i, len);
    }
    i += len;
  }
  return out;
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  // d[i][j] holds the distance between the first i bytes of a and the first j bytes of b; row and
  // column 0 stand for the empty prefix.
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Swapping two neighbouring bytes counts as one edit, so "profiel" is 1 away from "profile"
      // rather than 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

std::optional<std::string> nearest_word(std::string_view typed, const std::vector<std::string>& candidates) {
  // Short words tolerate fewer edits: 1 up to four bytes, 2 from five to eight, 3 from nine on.
  const std::size_t allowed = typed.size() >= 9 ? 3 : typed.size() >= 5 ? 2 : 1;
  std::optional<std::string> best;
  std::size_t best_distance = allowed + 1;
  for (const auto& c : candidates) {
    const std::size_t d = edit_distance(typed, c);
    // The strict comparison makes the earliest candidate win a tie, and starting at allowed + 1
    // rules out anything farther than the limit.
    if (d < best_distance) {
      best_distance = d;
      best = c;
    }
  }
  return best;
}

}  // namespace zelko
