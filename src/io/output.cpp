#include "io/output.hpp"

#include <algorithm>
#include <iostream>
#include <ostream>

#include "util/text.hpp"

namespace zelko {

std::vector<std::string> to_lines(const std::string& text, std::size_t max_length) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    const std::size_t remaining = n - pos;
    if (remaining <= max_length) {
      lines.emplace_back(text, pos, remaining);
      break;
    }
    // Positions pos .. pos+max_length: a space right after a full line still breaks cleanly.
    std::size_t space = std::string::npos;
    for (std::size_t i = pos + max_length + 1; i-- > pos;) {
      if (text[i] == ' ') {
        space = i;
        break;
      }
    }
    if (space != std::string::npos) {
      lines.emplace_back(text, pos, space - pos);
      pos = space + 1;
    } else {
      // The cut falls between characters: one inside a UTF-8 sequence would leave both halves
      // unreadable. A single character longer than a line still makes a line of its own.
      const auto continuation = [&text](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
      std::size_t cut = max_length;
      while (cut > 0 && continuation(pos + cut)) --cut;
      if (cut == 0) {
        cut = 1;
        while (pos + cut < n && continuation(pos + cut)) ++cut;
      }
      lines.emplace_back(text, pos, cut);
      pos += cut;
    }
  }
  return lines;
}

namespace {

// Around a literal: control characters, so that terminal_safe has removed them from any text
// that could be quoted, and no message of the program holds them.
constexpr char LITERAL_OPEN = '\x0E';
constexpr char LITERAL_CLOSE = '\x0F';

}  // namespace

std::string literal(std::string_view text) { return LITERAL_OPEN + terminal_safe(text) + LITERAL_CLOSE; }

std::string highlight(const std::string& message, const std::string& text_color, const std::string& highlight_color,
                      const std::string& reset) {
  const std::string open = reset + highlight_color;
  const std::string close = reset + text_color;
  std::string out;
  out.reserve(message.size() + 4 * (open.size() + close.size()));
  std::string text;  // the run since the last marker, shown through terminal_safe
  const auto end_run = [&] {
    out += terminal_safe(text);
    text.clear();
  };
  bool quoted = false;
  std::size_t i = 0;
  while (i < message.size()) {
    const char ch = message[i];
    if (ch == LITERAL_OPEN || ch == LITERAL_CLOSE) {
      quoted = ch == LITERAL_OPEN;
      ++i;
    } else if (!quoted && i + 1 < message.size() && message[i + 1] == ch && (ch == '[' || ch == ']')) {
      end_run();
      out += ch == '[' ? open : close;
      i += 2;
    } else {
      text += message[i++];
    }
  }
  end_run();
  return out;
}

// The reference points into this object and is valid only as long as it lives.
const std::vector<std::string>& Notification::lines() {
  if (!lines_) lines_ = to_lines(message_, MAX_LINE_LENGTH);
  return *lines_;
}

const std::string& Notification::dashes() {
  if (!dashes_) {
    std::size_t longest = 0;
    for (const auto& l : lines()) longest = std::max(longest, l.size());
    // The 8 extra dashes cover the 4 spaces heading() prints on each side, so a longest line of 12
    // gets 20 dashes.
    dashes_ = std::string(longest + 8, '-');
  }
  return *dashes_;
}

Output::Output(const Color& colours, std::ostream& out) : c_(colours), out_(&out) {}

namespace {

// A role without any colour writes no reset either, so print/print_h2 stay free of escape codes.
const std::string& reset_for(const Color& c, const std::string& a, const std::string& b, const std::string& d = {}) {
  // Static because a reference to it is returned.
  static const std::string none;
  return (a.empty() && b.empty() && d.empty()) ? none : c.rs;
}

}  // namespace

void Output::heading(const std::string& message, const std::string& dash, const std::string& text,
                     const std::string& hl) const {
  Notification n(message, c_);
  const std::string& rs = reset_for(c_, dash, text, hl);
  std::ostream& o = *out_;
  o << '\n';
  o << dash << n.dashes() << rs << '\n';
  // Each line sets the text colour anew and resets it before the padding, so no colour runs on
  // into the next line. An empty message prints just the two rules, 8 dashes each.
  for (const auto& line : n.lines()) o << "    " << text << highlight(line, text, hl, rs) << rs << "    \n";
  o << dash << n.dashes() << rs << '\n';
}

void Output::paragraph(const std::string& message, const std::string& text, const std::string& hl) const {
  const std::string& rs = reset_for(c_, text, hl);
  *out_ << text << highlight(message, text, hl, rs) << rs << '\n';
}

// The colours are given in the order dash rule, text, highlight.
void Output::notify_h2(const std::string& message) const { heading(message, c_.fg_yl, c_.fg_bl, c_.fg_yl); }
void Output::warn_h2(const std::string& message) const { heading(message, c_.fg_yl, c_.fg_yl, c_.fg_bl); }
void Output::success_h2(const std::string& message) const { heading(message, c_.fg_gr, c_.fg_bl, c_.fg_gr); }
void Output::error_h2(const std::string& message) const { heading(message, c_.fg_yl, c_.fg_rd, c_.fg_bl); }
// With all three roles empty, the highlight marks are still removed but nothing replaces them.
void Output::print_h2(const std::string& message) const { heading(message, {}, {}, {}); }

void Output::notify(const std::string& message) const { paragraph(message, c_.fg_bl, c_.fg_yl); }
void Output::warn(const std::string& message) const { paragraph(message, c_.fg_yl, c_.fg_bl); }
void Output::success(const std::string& message) const { paragraph(message, c_.fg_gr, c_.fg_bl); }
void Output::error(const std::string& message) const { paragraph(message, c_.fg_rd, c_.fg_yl); }
void Output::print(const std::string& message) const { paragraph(message, {}, c_.fg_bl); }

}  // namespace zelko
