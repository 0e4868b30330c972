/*
 * Lays out a text grid in two passes: the first fixes each column's width and whether it is
 * numeric, the second draws the lines from those results. Headings are aligned the same way as
 * their column.
 */
#include "util/table.hpp"

#include <algorithm>
#include <cctype>

namespace zelko {

namespace {

// Accepts an optional sign, at least one digit and at most one dot: "-3", ".5" and "5." pass,
// while "-", "1e5" and "1.2.3" do not.
bool is_number(const std::string& s) {
  if (s.empty()) return false;
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      digits = true;
    } else if (s[i] == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digits;
}

std::string pad(const std::string& text, std::size_t width, bool centre) {
  const std::size_t gap = width > text.size() ? width - text.size() : 0;
  if (!centre) return text + std::string(gap, ' ');
  // An odd gap puts the extra space on the right: "3" in width 6 gets 2 before and 3 after.
  const std::size_t left = gap / 2;
  return std::string(left, ' ') + text + std::string(gap - left, ' ');
}

}  // namespace

std::string render_grid(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
  const std::size_t cols = headers.size();
  std::vector<std::size_t> width(cols);
  std::vector<bool> numeric(cols, !rows.empty());
  for (std::size_t c = 0; c < cols; ++c) {
    width[c] = headers[c].size() + 2;
    for (const auto& row : rows) {
      // A short row counts as having empty cells, and one empty cell makes its column
      // left-aligned.
      const std::string& cell = c < row.size() ? row[c] : std::string();
      width[c] = std::max(width[c], cell.size());
      numeric[c] = numeric[c] && is_number(cell);
    }
  }
  auto rule = [&](char fill) {
    std::string line = "+";
    for (std::size_t c = 0; c < cols; ++c) line += std::string(width[c] + 2, fill) + "+";
    return line + "\n";
  };
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out = "|";
    for (std::size_t c = 0; c < cols; ++c) {
      const std::string& cell = c < cells.size() ? cells[c] : std::string();
      out += " " + pad(cell, width[c], numeric[c]) + " |";
    }
    return out + "\n";
  };
  std::string out = rule('-') + line(headers) + rule('=');
  for (const auto& row : rows) out += line(row) + rule('-');
  return out;
}

}  // namespace zelko
