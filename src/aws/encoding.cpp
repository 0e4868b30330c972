/*
 * Turns bytes into the text forms that requests are built from and back again, and converts clock
 * times to and from their wire spelling. Binary results such as digests travel in std::string and
 * may contain zero bytes; the hex variants pass such a digest on to to_hex. SHA-256 and HMAC reuse
 * one OpenSSL context per thread, which is started afresh for each message, while the fetched
 * algorithms and the CRC table are shared by the process. On bad input base64_decode throws,
 * uri_decode copies the text through and parse_iso8601 returns nullopt; OpenSSL failures surface
 * as exceptions.
 */
#include "aws/encoding.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace zelko::aws {

namespace {

constexpr char HEX_LOWER[] = "0123456789abcdef";
constexpr char HEX_UPPER[] = "0123456789ABCDEF";
constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 0x7F may have.
bool is_unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
}

// Returns -1 for a character that is no hex digit; uri_decode relies on the sign to tell a real
// escape from a stray '%'.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Entry i is the byte i pushed through eight steps of the bit-reversed CRC division, so crc32 can
// take a whole byte per lookup. For i = 128, seven plain shifts bring the 1 bit down to the lowest
// place and the eighth step yields 0xEDB88320.
std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

// Parses exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  // Checking the length here lets parse_iso8601 probe fixed positions before it knows how long the
  // text is. Signs and spaces are refused too, since each character has to be a digit.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// OpenSSL 3's one-shot SHA256() and HMAC() look the algorithm up in the provider store on
// every call, which costs more than hashing a request. The algorithms are fetched once for
// the process, and each thread keeps its own context (contexts are not shareable between
// threads) and re-initialises it per call.
const EVP_MD* sha256_md() {
  // Initialised once, thread-safely, and never freed. A failed fetch is remembered as null, so
  // later calls throw as well without trying again.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) throw std::runtime_error("SHA-256 is not available from OpenSSL");
  return md;
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// The context belongs to the calling thread and is freed when that thread ends. Callers must
// neither free the pointer nor hand it to another thread.
EVP_MD_CTX* thread_digest_ctx() {
  thread_local const std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx) throw std::bad_alloc();
  return ctx.get();
}

// Gives ownership to the caller. When it throws, the thread_local in thread_hmac_ctx stays
// uninitialised, so the thread's next call runs the set-up again.
EVP_MAC_CTX* new_hmac_sha256_ctx() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) throw std::runtime_error("HMAC is not available from OpenSSL");
  std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> ctx(EVP_MAC_CTX_new(mac));
  if (!ctx) throw std::bad_alloc();
  // A writable array because the OSSL_PARAM constructor takes a non-const char pointer; the size 0
  // passed with it means the length is taken with strlen.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  if (EVP_MAC_CTX_set_params(ctx.get(), params) != 1) throw std::runtime_error("HMAC-SHA256 set-up failed");
  return ctx.release();
}

EVP_MAC_CTX* thread_hmac_ctx() {
  // The digest is bound once; each call only sets the key.
  thread_local const std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> ctx(new_hmac_sha256_ctx());
  return ctx.get();
}

}  // namespace

std::string to_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Iterating as unsigned char keeps c >> 4 within 0 to 15; a negative char would index outside
  // the table. The byte 0xAB becomes "ab".
  for (unsigned char c : bytes) {
    out.push_back(HEX_LOWER[c >> 4]);
    out.push_back(HEX_LOWER[c & 0x0F]);
  }
  return out;
}

std::string sha256(std::string_view data) {
  // Sized to the full 32 bytes first because EVP_DigestFinal_ex writes straight into the string's
  // buffer.
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  EVP_MD_CTX* ctx = thread_digest_ctx();
  unsigned int len = 0;
  // Init has to come first: it discards whatever the previous call on this thread left in the
  // context, including a half-finished digest after a failure.
  if (EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) != 1 || EVP_DigestUpdate(ctx, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()), &len) != 1 ||
      len != SHA256_DIGEST_LENGTH) {
    throw std::runtime_error("SHA-256 failed");
  }
  return out;
}

std::string sha1_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 failed");
  }
  // Uses the length OpenSSL reported, as md is sized for the largest digest. SHA-1 fills 20 bytes,
  // which gives 40 hex digits.
  return to_hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  EVP_MAC_CTX* ctx = thread_hmac_ctx();
  std::size_t len = 0;
  // A null key tells OpenSSL to keep the context's previous key, which here is whatever key
  // this thread used last; an empty key must still be set as one.
  static const unsigned char no_key = 0;
  // With an empty key the pointer is non-null but key.size() is still 0, so the byte behind it is
  // not used as key material.
  const auto* k = key.empty() ? &no_key : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_MAC_init(ctx, k, key.size(), nullptr) != 1 ||
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, out.size()) != 1 ||
      len != SHA256_DIGEST_LENGTH) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, because the unsigned subtraction would wrap
  // for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes form one 24-bit number that is cut into four 6-bit indexes. "Man" is 0x4D616E,
    // which splits into 19, 22, 5 and 46, giving "TWFu".
    const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    out.push_back(B64[(n >> 18) & 63]);
    out.push_back(B64[(n >> 12) & 63]);
    out.push_back(B64[(n >> 6) & 63]);
    out.push_back(B64[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One or two bytes remain; the missing ones count as zero bits and '=' marks the absent
  // characters. "M" becomes "TQ==" and "Ma" becomes "TWE=".
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(B64[(n >> 18) & 63]);
    out.push_back(B64[(n >> 12) & 63]);
    out.push_back(rest == 2 ? B64[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  // acc collects six bits per symbol and bits counts those not yet written out. At most 12 are
  // pending, so older bits shifted off the top of acc no longer matter. For "TQ==", 19 and 16 give
  // 1232 with 12 bits; 1232 >> 4 is 77, 'M', and the 4 leftover bits are dropped.
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t symbols = 0;
  std::size_t padding = 0;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    // Once '=' has been seen, only further '=' or whitespace may follow, so two encoded texts
    // joined together are rejected if the first one was padded.
    if (padding > 0) throw std::invalid_argument("invalid Base64: data after padding");
    const int v = b64_value(c);
    if (v < 0) throw std::invalid_argument("invalid Base64 character");
    ++symbols;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFFU));
    }
  }
  // Padding counts as symbols, so a whole text is a multiple of four. The separate limit is needed
  // for "A===", which has four symbols but too few bits for one byte. Empty text passes and
  // decodes to an empty string.
  if (symbols % 4 != 0 || padding > 2) throw std::invalid_argument("invalid Base64: incomplete group");
  return out;
}

std::string uri_encode(std::string_view text, bool keep_slash) {
  std::string out;
  out.reserve(text.size());
  // Works on bytes, not characters, so a UTF-8 "é" (C3 A9) becomes "%C3%A9". An existing '%' is
  // encoded again as "%25", so text must not be passed through twice.
  for (unsigned char c : text) {
    if (is_unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX_UPPER[c >> 4]);
      out.push_back(HEX_UPPER[c & 0x0F]);
    }
  }
  return out;
}

std::string uri_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more characters, so a '%' within the last two positions is copied as it
    // is. After a malformed escape only the '%' is copied and scanning resumes right behind it:
    // "%%41" becomes "%A". Decoded output is not scanned again, so "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // An empty out reliably means the first pair, because each pair writes at least its '=' even
    // when key and value are empty.
    if (!out.empty()) out.push_back('&');
    out += uri_encode(k);
    out.push_back('=');
    out += uri_encode(v);
  }
  return out;
}

std::uint32_t crc32(std::string_view data) {
  static const auto table = make_crc_table();
  // Starting from all ones makes leading zero bytes change the result, and the final XOR inverts
  // it again. Empty input therefore gives 0, and "123456789" gives the standard check value
  // 0xCBF43926.
  std::uint32_t c = 0xFFFFFFFFU;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFFU] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

std::string format_amz_date(Timestamp t) {
  // floor rounds towards the past, where a cast would round towards zero. Half a second before the
  // epoch becomes 19691231T235959Z; with a cast, times before 1970 would yield wrong fields. The
  // result is UTC, as system_clock counts from the UTC epoch.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{secs - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02ld%02ld%02lldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  return buf;
}

std::string format_iso8601(Timestamp t) {
  // Anything finer than a millisecond is cut off, so a time 0.4 ms past the second prints without
  // a fraction.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  const auto secs = std::chrono::floor<std::chrono::seconds>(ms);
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{secs - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  std::string out = buf;
  // Lies between 0 and 999 even before 1970, because secs was floored from ms. A quarter second
  // prints as ".250".
  const auto frac = (ms - secs).count();
  if (frac != 0) {
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(frac));
    out += buf;
  }
  return out + "Z";
}

std::optional<Timestamp> parse_iso8601(std::string_view s) {
  s = trim(s);
  // The fields sit at fixed columns. The condition below tests them before it looks at the
  // separators, and the || chain stops at the first failure, so s[4] to s[16] are read only when
  // the text has at least 19 characters.
  const auto y = digits(s, 0, 4);
  const auto mo = digits(s, 5, 2);
  const auto d = digits(s, 8, 2);
  const auto h = digits(s, 11, 2);
  const auto mi = digits(s, 14, 2);
  const auto se = digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !se || s.size() < 19 || s[4] != '-' || s[7] != '-' ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*mo)},
                                        std::chrono::day{static_cast<unsigned>(*d)}};
  // ok() rejects dates such as 30 February. Second 60 is let through for leap seconds and rolls
  // over in the sum below: 23:59:60 becomes 00:00:00 of the next day.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  std::size_t pos = 19;
  std::chrono::nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    // The weight of the next digit in nanoseconds: ".25" adds 2 * 100000000 and 5 * 10000000. It
    // reaches 0 after nine digits, and further digits are consumed but ignored, so long fractions
    // neither fail nor overflow.
    long long scale = 100000000;
    const std::size_t start = pos;
    long long ns = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale > 0) {
        ns += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    frac = std::chrono::nanoseconds{ns};
  }
  // Text that ends right after the seconds or the fraction names no zone; it keeps this zero
  // offset and is read as UTC.
  std::chrono::minutes offset{0};
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (s.substr(pos) == "UTC") {
    // Python's strftime("%Z") of a UTC time, as the AWS CLI writes into its caches.
    pos = s.size();
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    const auto oh = digits(s, pos + 1, 2);
    const auto om = digits(s, pos + 4, 2);
    // Reading s[pos + 3] is in bounds because om was found at pos + 4. The test order matters for
    // that reason.
    if (!oh || !om || s[pos + 3] != ':') return std::nullopt;
    offset = std::chrono::minutes{sign * (*oh * 60 + *om)};
    pos += 6;
  } else if (pos != s.size()) {
    return std::nullopt;
  }
  // Rejects leftovers after a zone, such as "Z1".
  if (pos != s.size()) return std::nullopt;
  // The offset is subtracted because the text gives local time: 12:00+05:30 is 06:30 UTC.
  const auto tp = std::chrono::sys_days{ymd} + std::chrono::hours{*h} + std::chrono::minutes{*mi} +
                  std::chrono::seconds{*se} + frac - offset;
  return std::chrono::time_point_cast<Timestamp::duration>(tp);
}

Timestamp from_epoch_seconds(double seconds) {
  // Rounds to whole microseconds, since a double near today's epoch values is only exact to about
  // a quarter of one; truncating could land one microsecond low. The value must be finite and fit
  // a long long once scaled.
  const auto us = static_cast<long long>(std::llround(seconds * 1e6));
  return Timestamp{std::chrono::duration_cast<Timestamp::duration>(std::chrono::microseconds{us})};
}

double to_epoch_seconds(Timestamp t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

bool iequals(std::string_view a, std::string_view b) {
  // Equal lengths are required up front, which also keeps b[i] in range in the loop.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}


}  // namespace zelko::aws
