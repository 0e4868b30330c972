/*
 * Parses JSON text into nlohmann values by recursive descent. document() takes one value with
 * optional whitespace around it; value() looks at the first byte and hands over to the method for
 * that kind, and object() and array() call value() again one level deeper. They all share the
 * cursor p_, which is left just past what was read. The first violation ends the parse through
 * fail(), which reports the cursor's position, so no partial result comes back.
 */
#include "util/json_reader.hpp"

#include <locale.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace zelko {

namespace {

// Bytes a string may hold as they are: printable ASCII and DEL, except the quote and the
// backslash. Everything else stops the fast scan.
constexpr std::array<bool, 256> PLAIN = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// strtod follows LC_NUMERIC, which the terminal screens may have set to the user's locale.
double parse_double_c_locale(const char* begin, const char* end) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod_l needs a terminating zero, which a slice of the input does not have.
  const std::string text(begin, end);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// Expects a code point up to U+10FFFF that is no surrogate, which escape() sees to. 0xE9 takes the
// second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// One reader for both object kinds: `nlohmann::json` (members sorted by name) and
// `nlohmann::ordered_json` (members in document order).
template <typename json>
class Reader {
 public:
  // Holds pointers into the text without a copy, so the text must outlive the reader.
  explicit Reader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  json document() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    skip_whitespace();
    json result = value(0);
    skip_whitespace();
    if (p_ != end_) fail("unexpected text after the JSON value");
    return result;
  }

 private:
  const char* begin_;
  const char* p_;
  const char* end_;

  [[noreturn]] void fail(const std::string& what) const {
    // Throws the parse error of the nlohmann type being built, so handlers written for nlohmann's
    // own parser catch it too. The position counts bytes from 1.
    throw json::parse_error::create(101, static_cast<std::size_t>(p_ - begin_) + 1, what, nullptr);
  }

  bool at(char c) const { return p_ != end_ && *p_ == c; }

  void skip_whitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Expects the cursor on the first byte of the value, with whitespace already skipped. depth is
  // the number of objects and arrays around it.
  json value(std::size_t depth) {
    if (p_ == end_) fail("unexpected end of text");
    switch (*p_) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"':
        ++p_;
        return json(string());
      case 't':
        literal("true");
        return json(true);
      case 'f':
        literal("false");
        return json(false);
      case 'n':
        literal("null");
        return json(nullptr);
      default:
        if (*p_ == '-' || is_digit(*p_)) return number();
        fail("unexpected character");
    }
  }

  void enter(std::size_t depth) const {
    // The outermost container has depth 0, so exactly MAX_JSON_DEPTH levels pass. The limit bounds
    // the recursion and with it the stack.
    if (depth >= MAX_JSON_DEPTH) fail("nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  }

  // The elements of an object or array up to its closing byte, separated by commas.
  template <typename ReadElement>
  void elements_until(char close, ReadElement&& read_element) {
    skip_whitespace();
    if (at(close)) {
      ++p_;
      return;
    }
    for (;;) {
      read_element();
      skip_whitespace();
      if (at(',')) {
        ++p_;
        // After a comma the closing byte is not looked for, so "[1,]" reaches value() and fails at
        // the "]".
        skip_whitespace();
      } else if (at(close)) {
        ++p_;
        return;
      } else {
        fail(std::string("expected ',' or '") + close + "'");
      }
    }
  }

  json object(std::size_t depth) {
    enter(depth);
    ++p_;
    json result(json::value_t::object);
    auto& members = *result.template get_ptr<typename json::object_t*>();
    elements_until('}', [&] {
      if (!at('"')) fail("expected a member name");
      ++p_;
      std::string key = string();
      skip_whitespace();
      if (!at(':')) fail("expected ':' after a member name");
      ++p_;
      skip_whitespace();
      // The last of repeated names wins (in document order, at the place of the first).
      if constexpr (std::is_same_v<json, nlohmann::json>) {
        members.insert_or_assign(std::move(key), value(depth + 1));
      } else {
        // The right side is evaluated first, so the member is inserted after its value has been
        // read. {"a":1,"b":2,"a":3} gives a = 3, then b = 2.
        members[std::move(key)] = value(depth + 1);
      }
    });
    return result;
  }

  json array(std::size_t depth) {
    enter(depth);
    ++p_;
    json result(json::value_t::array);
    auto& items = *result.template get_ptr<typename json::array_t*>();
    elements_until(']', [&] { items.push_back(value(depth + 1)); });
    return result;
  }

  void literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      fail("invalid literal");
    }
    p_ += word.size();
  }

  // After the opening quote; consumes the closing one.
  std::string string() {
    std::string out;
    for (;;) {
      // Copies plain bytes in one go, then deals with the single byte that stopped the scan;
      // escape() and utf8_sequence() each consume at least one byte or throw, so the loop ends.
      const char* run = p_;
      while (p_ != end_ && PLAIN[static_cast<unsigned char>(*p_)]) ++p_;
      out.append(run, p_);
      if (p_ == end_) fail("unterminated string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return out;
      }
      if (c == '\\') {
        escape(out);
      } else if (c < 0x20) {
        fail("control character in a string must be escaped");
      } else {
        utf8_sequence(out);
      }
    }
  }

  std::uint32_t hex4() {
    if (end_ - p_ < 4) fail("incomplete \\u escape");
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      const char c = *p_;
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        fail("invalid \\u escape");
      }
    }
    return code;
  }

  void escape(std::string& out) {
    ++p_;
    if (p_ == end_) fail("unterminated string");
    const char c = *p_++;
    // The two strings run in parallel: "n" is at index 5 in the first and the line feed it stands
    // for at index 5 in the second.
    static constexpr std::string_view ESCAPED = "\"\\/bfnrt";
    static constexpr std::string_view MEANT = "\"\\/\b\f\n\r\t";
    if (const auto i = ESCAPED.find(c); i != std::string_view::npos) {
      out.push_back(MEANT[i]);
      return;
    }
    if (c != 'u') {
      // Steps back so that the error position names the offending letter.
      --p_;
      fail("invalid escape");
    }
    std::uint32_t code = hex4();
    if (code >= 0xDC00 && code <= 0xDFFF) fail("low surrogate without a high one");
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail("high surrogate without a low one");
      p_ += 2;
      const std::uint32_t low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) fail("high surrogate without a low one");
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
  }

  // One multi-byte UTF-8 character, checked as RFC 3629 defines it: no overlong forms, no
  // encoded surrogates, nothing above U+10FFFF.
  void utf8_sequence(std::string& out) {
    const auto lead = static_cast<unsigned char>(*p_);
    int continuation = 0;
    // Bounds for the next continuation byte. Some leads narrow them for the first one: E0 needs A0
    // or more and F0 needs 90 or more to rule out overlong forms, ED stops at 9F before the
    // surrogates, and F4 at 8F to stay within U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
    } else if (lead == 0xE0) {
      continuation = 2;
      low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      continuation = 2;
    } else if (lead == 0xED) {
      continuation = 2;
      high = 0x9F;
    } else if (lead == 0xF0) {
      continuation = 3;
      low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      continuation = 3;
    } else if (lead == 0xF4) {
      continuation = 3;
      high = 0x8F;
    } else {
      fail("invalid UTF-8 byte");
    }
    const char* start = p_++;
    for (int i = 0; i < continuation; ++i, ++p_) {
      if (p_ == end_) fail("truncated UTF-8 sequence");
      const auto b = static_cast<unsigned char>(*p_);
      if (b < low || b > high) fail("invalid UTF-8 sequence");
      low = 0x80;
      high = 0xBF;
    }
    out.append(start, p_);
  }

  json number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) fail("invalid number");
    // A leading zero stands alone: in "01" the number ends after the 0, and the caller then
    // refuses the 1.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    // A fraction or exponent makes a double even of a whole value, such as 1.0 or 1e2.
    bool integral = true;
    if (at('.')) {
      integral = false;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) fail("invalid number: a digit must follow '.'");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (at('e') || at('E')) {
      integral = false;
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) fail("invalid number: a digit must follow the exponent");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (integral) {
      // Integers too large for 64 bits become doubles, as nlohmann makes them.
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc{}) return json(v);
      } else {
        std::uint64_t v = 0;
        // from_chars reports a value out of range, which drops through to the double below.
        // 18446744073709551615 still fits the unsigned type; one more becomes a double.
        if (std::from_chars(start, p_, v).ec == std::errc{}) return json(v);
      }
    }
    const double d = parse_double_c_locale(start, p_);
    // 1e400 overflows to infinity, which JSON cannot express, so it is refused; a number too small
    // for a double is accepted as zero or nearly zero.
    if (!std::isfinite(d)) fail("number too large: " + std::string(start, p_));
    return json(d);
  }
};

}  // namespace

nlohmann::json read_json(std::string_view text) { return Reader<nlohmann::json>(text).document(); }

nlohmann::ordered_json read_ordered_json(std::string_view text) {
  return Reader<nlohmann::ordered_json>(text).document();
}

}  // namespace zelko
