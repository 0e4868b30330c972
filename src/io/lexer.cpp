#include "io/lexer.hpp"

namespace zelko {

namespace {

// Parameter names are ASCII by construction, so \w is the ASCII word class here.
bool is_word(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}
bool is_segment_char(char ch) { return is_word(ch) || ch == '-'; }
bool is_tail_char(char ch) { return is_segment_char(ch) || ch == '/'; }

// The anchors behave as in a multi-line regex: "^" holds at the start of a line, "$" at its end.
bool at_line_start(const std::string& s, std::size_t p) { return p == 0 || s[p - 1] == '\n'; }
bool at_line_end(const std::string& s, std::size_t p) { return p == s.size() || s[p] == '\n'; }

// "/" followed by one or more segment characters; returns the end, or npos.
std::size_t match_segment(const std::string& s, std::size_t p) {
  if (p >= s.size() || s[p] != '/') return std::string::npos;
  std::size_t e = p + 1;
  while (e < s.size() && is_segment_char(s[e])) ++e;
  return e > p + 1 ? e : std::string::npos;
}

// The first rule of the table that matches at p, as (class, length); length 0 means none did.
struct Match {
  TokenClass cls = TokenClass::Error;
  std::size_t len = 0;
};

Match match_at(const std::string& s, std::size_t p) {
  const char ch = s[p];
  if (ch == ' ') return {TokenClass::Error, 1};
  if (ch == '/' && at_line_start(s, p) && at_line_end(s, p + 1)) return {TokenClass::Text, 1};
  if (ch == '/' && at_line_end(s, p + 1)) return {TokenClass::Error, 1};
  if (!at_line_start(s, p)) return {};

  // Segments cannot contain "/", so greedy matching never needs to backtrack.
  const std::size_t first = match_segment(s, p);
  if (first == std::string::npos) return {};
  const std::size_t second = match_segment(s, first);
  if (second == std::string::npos) return {TokenClass::Namespace, first - p};
  if (second < s.size() && s[second] == '/') {
    std::size_t e = second + 1;
    while (e < s.size() && is_tail_char(s[e])) ++e;
    if (e - (second + 1) >= 2) return {TokenClass::Name, e - p};
  }
  return {TokenClass::Namespace, second - p};
}

}  // namespace

std::vector<Token> ZelLexer::tokenize(const std::string& line) {
  std::vector<Token> tokens;
  std::size_t p = 0;
  while (p < line.size()) {
    Match m = match_at(line, p);
    if (m.len == 0) m = {line[p] == '\n' ? TokenClass::Text : TokenClass::Error, 1};
    tokens.push_back(Token{p, line.substr(p, m.len), m.cls});
    p += m.len;
  }
  return tokens;
}

namespace {

int hex_digit(char ch) { return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10; }

// "#rrggbb" -> ESC[38;2;r;g;bm, so the prompt and the style share one source for the colours.
std::string fg_from_hex(const char* hex) {
  std::string out = "\x1b[38;2;";
  for (int i = 0; i < 3; ++i) {
    out += std::to_string(hex_digit(hex[1 + 2 * i]) * 16 + hex_digit(hex[2 + 2 * i]));
    out += i < 2 ? ';' : 'm';
  }
  return out;
}

}  // namespace

std::string ZelLexer::render(const std::string& line) {
  static const std::string name_on = fg_from_hex(ZelkoHighlightStyle::NAME);
  static const std::string error_on = "\x1b[4m" + fg_from_hex(ZelkoHighlightStyle::ERROR);
  static const std::string off = "\x1b[0m";

  std::string out;
  out.reserve(line.size() + 24);
  for (const Token& t : tokenize(line)) {
    const std::string* on = nullptr;
    if (t.cls == TokenClass::Name) on = &name_on;
    if (t.cls == TokenClass::Error) on = &error_on;
    if (on) {
      out += *on;
      out += t.text;
      out += off;
    } else {
      out += t.text;
    }
  }
  return out;
}

}  // namespace zelko
