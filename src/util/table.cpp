#include "util/table.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "util/text.hpp"

namespace zelko {

namespace {

// Accepts an optional sign, digits and at most one dot, with at least one digit somewhere. So
// "-1.5" and "3." pass, while "+", "." and "1e5" do not, nor does a version such as "1.2.10",
// whose second dot ends the scan.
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

// Columns a code point takes on a terminal: none for combining marks and zero-width
// characters, two for the wide East Asian ranges and emoji, one otherwise.
std::size_t columns_of(std::uint32_t cp) {
  if ((cp >= 0x300 && cp <= 0x36F) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
      cp == 0xFEFF)
    return 0;
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0xA4CF) ||
      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
      (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
      (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD))
    return 2;
  return 1;
}

// Adds up columns per code point, not per byte: an "e" followed by a combining accent (U+0301) is
// three bytes but one column.
std::size_t width_of(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, len] = utf8_code_point_at(text, i);
    width += columns_of(cp);
    i += len;
  }
  return width;
}

std::string pad(const std::string& text, std::size_t width, bool centre) {
  const std::size_t used = width_of(text);
  // The subtraction is guarded because the sizes are unsigned; text wider than the column is
  // returned whole, without padding.
  const std::size_t gap = width > used ? width - used : 0;
  if (!centre) return text + std::string(gap, ' ');
  // An odd gap leaves the extra space on the right: a gap of 3 becomes 1 before and 2 after.
  const std::size_t left = gap / 2;
  return std::string(left, ' ') + text + std::string(gap - left, ' ');
}

// A cell as the lines it is drawn on: a value that spans lines keeps them, each inside the
// grid, and whatever could move the cursor or command the terminal is shown as a stand-in.
std::vector<std::string> cell_lines(const std::string& cell) {
  std::string shown = terminal_safe(cell);
  // A tab would jump to the next tab stop, a distance that depends on its position, while the
  // width count takes it as one column.
  std::replace(shown.begin(), shown.end(), '\t', ' ');
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = shown.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = shown.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  // What follows the last newline is always added, so an empty cell still yields one empty line
  // and "a\n" yields two lines.
  lines.push_back(shown.substr(start));
  return lines;
}

}  // namespace

std::string render_grid(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
  const std::size_t cols = headers.size();
  std::vector<std::size_t> width(cols);
  // Columns start out numeric only when there are rows; otherwise a table of headings alone would
  // be centred.
  std::vector<bool> numeric(cols, !rows.empty());
  std::vector<std::vector<std::vector<std::string>>> drawn;
  drawn.reserve(rows.size());
  for (const auto& row : rows) {
    auto& cells = drawn.emplace_back();
    // The headings fix the number of columns: a short row is filled with empty cells and surplus
    // values are left out.
    for (std::size_t c = 0; c < cols; ++c) cells.push_back(cell_lines(c < row.size() ? row[c] : std::string()));
  }
  for (std::size_t c = 0; c < cols; ++c) {
    width[c] = width_of(headers[c]) + 2;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (const auto& l : drawn[r][c]) width[c] = std::max(width[c], width_of(l));
      // The raw value is tested, and one missing or non-numeric cell makes the whole column
      // left-aligned. The flag applies to the heading too.
      numeric[c] = numeric[c] && c < rows[r].size() && is_number(rows[r][c]);
    }
  }
  auto rule = [&](char fill) {
    std::string line = "+";
    // The extra two match the blanks that stand on either side of a cell's text between the bars.
    for (std::size_t c = 0; c < cols; ++c) line += std::string(width[c] + 2, fill) + "+";
    return line + "\n";
  };
  auto lines = [&](const std::vector<std::vector<std::string>>& cells) {
    std::size_t height = 1;
    for (const auto& cell : cells) height = std::max(height, cell.size());
    std::string out;
    for (std::size_t l = 0; l < height; ++l) {
      out += "|";
      for (std::size_t c = 0; c < cols; ++c) {
        const std::string& text = l < cells[c].size() ? cells[c][l] : std::string();
        out += " " + pad(text, width[c], numeric[c]) + " |";
      }
      out += "\n";
    }
    return out;
  };
  std::vector<std::vector<std::string>> header_cells;
  for (const auto& h : headers) header_cells.push_back(cell_lines(h));
  std::string out = rule('-') + lines(header_cells) + rule('=');
  for (const auto& cells : drawn) out += lines(cells) + rule('-');
  return out;
}

}  // namespace zelko
