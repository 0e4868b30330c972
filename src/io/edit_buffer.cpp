#include "io/edit_buffer.hpp"

#include <wchar.h>

#include <algorithm>
#include <utility>

namespace zelko {

namespace {

constexpr char32_t REPLACEMENT = U'\uFFFD';
// Bytes that are not UTF-8 are held as U+DC00 + byte; only bytes 0x80..0xFF can be invalid.
constexpr char32_t ESCAPED_FIRST = 0xDC80;
constexpr char32_t ESCAPED_LAST = 0xDCFF;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

int library_width(char32_t c) { return ::wcwidth(static_cast<wchar_t>(c)); }

}  // namespace

EditBuffer::EditBuffer(std::string_view utf8, CharWidth width)
    : width_of_(width ? std::move(width) : CharWidth(library_width)) {
  lines_.emplace_back();
  for (char32_t c : decode(utf8)) {
    if (c == U'\n') lines_.emplace_back();
    else lines_.back().push_back(c);
  }
  cursor_ = {lines_.size() - 1, lines_.back().size()};
}

// ---- the text ----

std::string EditBuffer::text() const {
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += encode(lines_[i]);
  }
  return out;
}

void EditBuffer::insert(char32_t c) {
  goal_column_ = -1;
  forget_rows();
  auto& line = lines_[cursor_.line];
  if (c == U'\n') {
    std::u32string tail = line.substr(cursor_.column);
    line.erase(cursor_.column);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(cursor_.line) + 1, std::move(tail));
    cursor_ = {cursor_.line + 1, 0};
  } else {
    line.insert(line.begin() + static_cast<std::ptrdiff_t>(cursor_.column), c);
    ++cursor_.column;
  }
  scroll_to_cursor();
}

void EditBuffer::insert(std::string_view utf8) {
  for (char32_t c : decode(utf8)) insert(c);
}

void EditBuffer::apply(EditKey key) {
  const bool vertical =
      key == EditKey::Up || key == EditKey::Down || key == EditKey::PageUp || key == EditKey::PageDown;
  if (!vertical) goal_column_ = -1;
  if (key == EditKey::Backspace || key == EditKey::Delete || key == EditKey::KillToEnd ||
      key == EditKey::KillToStart)
    forget_rows();
  auto& line = lines_[cursor_.line];
  const auto at = [&](std::size_t column) { return line.begin() + static_cast<std::ptrdiff_t>(column); };
  switch (key) {
    case EditKey::Left:
      if (cursor_.column > 0) --cursor_.column;
      else if (cursor_.line > 0) cursor_ = {cursor_.line - 1, lines_[cursor_.line - 1].size()};
      break;
    case EditKey::Right:
      if (cursor_.column < line.size()) ++cursor_.column;
      else if (cursor_.line + 1 < lines_.size()) cursor_ = {cursor_.line + 1, 0};
      break;
    case EditKey::Up: move_rows(-1); break;
    case EditKey::Down: move_rows(1); break;
    case EditKey::PageUp:
    case EditKey::PageDown: {
      // The page turns with the cursor, so the rows just seen are not shown again.
      const auto page = static_cast<std::size_t>(height_);
      const Row top = row_at(top_);
      const auto turned = key == EditKey::PageUp ? rows_before(top, page) : rows_after(top, page);
      if (!turned.empty()) top_ = {turned.back().line, turned.back().begin};
      move_rows(key == EditKey::PageUp ? -height_ : height_);
      break;
    }
    case EditKey::Home: cursor_.column = 0; break;
    case EditKey::End: cursor_.column = line.size(); break;
    case EditKey::TextStart: cursor_ = {0, 0}; break;
    case EditKey::TextEnd: cursor_ = {lines_.size() - 1, lines_.back().size()}; break;
    case EditKey::Backspace:
      if (cursor_.column > 0) {
        line.erase(at(cursor_.column - 1));
        --cursor_.column;
      } else if (cursor_.line > 0) {
        auto& previous = lines_[cursor_.line - 1];
        const std::size_t joint = previous.size();
        previous += line;
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(cursor_.line));
        cursor_ = {cursor_.line - 1, joint};
      }
      break;
    case EditKey::Delete:
    case EditKey::KillToEnd:
      if (cursor_.column < line.size()) {
        line.erase(at(cursor_.column), key == EditKey::Delete ? at(cursor_.column + 1) : line.end());
      } else if (cursor_.line + 1 < lines_.size()) {
        line += lines_[cursor_.line + 1];
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(cursor_.line) + 1);
      }
      break;
    case EditKey::KillToStart:
      line.erase(line.begin(), at(cursor_.column));
      cursor_.column = 0;
      break;
    case EditKey::Newline: insert(U'\n'); return;
  }
  scroll_to_cursor();
}

// ---- the view ----

void EditBuffer::set_view(int width, int height) {
  width = std::max(width, 1);
  // The rows the goal column was taken from no longer exist at another width.
  if (width != width_) {
    goal_column_ = -1;
    forget_rows();
  }
  width_ = width;
  height_ = std::max(height, 1);
  scroll_to_cursor();
}

int EditBuffer::width_at(char32_t c, int column) const {
  if (c == U'\t') {
    const int w = TAB_STOP - column % TAB_STOP;
    // A tab never pushes the next character off the row: it stops at the row's end.
    return column < width_ ? std::min(w, width_ - column) : w;
  }
  if (c < 0x20 || c == 0x7F) return 2;
  if ((c >= 0x80 && c < 0xA0) || is_surrogate(c) || c > 0x10FFFF) return 1;
  const int w = width_of_(c);
  if (w < 0) return 1;
  // A combining mark at the start of a row would join whatever is drawn left of the row
  // (the box's border), so it gets a space of its own to sit on.
  if (w == 0 && column == 0) return 1;
  return std::min(w, 2);
}

EditBuffer::Shown EditBuffer::shown(char32_t c, int column) const {
  const int w = width_at(c, column);
  if (c == U'\t') return {std::u32string(static_cast<std::size_t>(w), U' '), w, false};
  if (c < 0x20 || c == 0x7F) return {std::u32string{U'^', static_cast<char32_t>(c ^ 0x40)}, w, true};
  if ((c >= 0x80 && c < 0xA0) || is_surrogate(c) || c > 0x10FFFF || width_of_(c) < 0)
    return {std::u32string(1, REPLACEMENT), w, true};
  if (w == 1 && column == 0 && width_of_(c) == 0) return {std::u32string{U' ', c}, w, false};
  return {std::u32string(1, c), w, false};
}

const std::vector<EditBuffer::Row>& EditBuffer::rows_of(std::size_t line) const {
  if (auto known = rows_cache_.find(line); known != rows_cache_.end()) return known->second;
  const auto& s = lines_[line];
  std::vector<Row>& out = rows_cache_[line];
  std::size_t begin = 0;
  int column = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    int w = width_at(s[i], column);
    // A character that does not fit starts the next row; a row always takes at least one, so
    // a character wider than the whole view is drawn cut rather than looping for ever.
    if (column > 0 && column + w > width_) {
      out.push_back({line, begin, i});
      begin = i;
      column = 0;
      w = width_at(s[i], 0);
    }
    column += w;
  }
  out.push_back({line, begin, s.size()});
  // A full last row leaves no column for the cursor after the last character: it gets an
  // empty row below, as in a terminal.
  if (column >= width_) out.push_back({line, s.size(), s.size()});
  return out;
}

namespace {

// Index into the rows of one line of the row holding `column`: rows of a line are contiguous,
// so it is the last one starting at or before it.
std::size_t index_in(const std::vector<EditBuffer::Row>& rows, std::size_t column) {
  std::size_t found = 0;
  for (std::size_t i = 0; i < rows.size() && rows[i].begin <= column; ++i) found = i;
  return found;
}

bool same_row(const EditBuffer::Row& a, const EditBuffer::Row& b) { return a.line == b.line && a.begin == b.begin; }

bool row_before(const EditBuffer::Row& a, const EditBuffer::Row& b) {
  return a.line < b.line || (a.line == b.line && a.begin < b.begin);
}

}  // namespace

EditBuffer::Row EditBuffer::row_at(Position p) const {
  const std::size_t line = std::min(p.line, lines_.size() - 1);
  const auto& rows = rows_of(line);
  return rows[index_in(rows, p.line < lines_.size() ? p.column : lines_[line].size())];
}

std::vector<EditBuffer::Row> EditBuffer::rows_after(const Row& row, std::size_t count) const {
  std::vector<Row> out;
  std::size_t line = row.line;
  const auto* rows = &rows_of(line);
  std::size_t i = index_in(*rows, row.begin) + 1;
  while (out.size() < count) {
    if (i < rows->size()) {
      out.push_back((*rows)[i++]);
    } else if (++line < lines_.size()) {
      rows = &rows_of(line);
      i = 0;
    } else {
      break;
    }
  }
  return out;
}

std::vector<EditBuffer::Row> EditBuffer::rows_before(const Row& row, std::size_t count) const {
  std::vector<Row> out;
  std::size_t line = row.line;
  const auto* rows = &rows_of(line);
  std::size_t i = index_in(*rows, row.begin);
  while (out.size() < count) {
    if (i > 0) {
      out.push_back((*rows)[--i]);
    } else if (line > 0) {
      rows = &rows_of(--line);
      i = rows->size();
    } else {
      break;
    }
  }
  return out;
}

bool EditBuffer::last_of_line(const Row& row) const { return rows_of(row.line).back().begin == row.begin; }

int EditBuffer::column_in_row(const Row& row, std::size_t column) const {
  const auto& s = lines_[row.line];
  int col = 0;
  for (std::size_t k = row.begin; k < std::min(column, row.end); ++k) col += width_at(s[k], col);
  return col;
}

std::size_t EditBuffer::column_for(const Row& row, int goal) const {
  // The end of a row that is not its line's last is the start of the next row, not this one.
  const std::size_t limit = row.end == row.begin || last_of_line(row) ? row.end : row.end - 1;
  const auto& s = lines_[row.line];
  std::size_t best = row.begin;
  int col = 0;
  for (std::size_t k = row.begin; k < limit; ++k) {
    col += width_at(s[k], col);
    if (col > goal) break;
    best = k + 1;
  }
  return best;
}

void EditBuffer::move_rows(long count) {
  const Row from = row_at(cursor_);
  if (goal_column_ < 0) goal_column_ = column_in_row(from, cursor_.column);
  const auto steps = static_cast<std::size_t>(count < 0 ? -count : count);
  const auto passed = count < 0 ? rows_before(from, steps) : rows_after(from, steps);
  const Row to = passed.empty() ? from : passed.back();
  cursor_ = {to.line, column_for(to, goal_column_)};
}

void EditBuffer::scroll_to_cursor() {
  const auto height = static_cast<std::size_t>(height_);
  // Edits may have moved or removed the row the view started at: start at the row now there.
  Row top = row_at(top_);
  const Row cursor = row_at(cursor_);
  if (row_before(cursor, top)) {
    top = cursor;
  } else if (!same_row(cursor, top)) {
    const auto shown_below = rows_after(top, height - 1);
    if (std::none_of(shown_below.begin(), shown_below.end(), [&](const Row& r) { return same_row(r, cursor); })) {
      const auto above = rows_before(cursor, height - 1);
      top = above.empty() ? cursor : above.back();
    }
  }
  // Text removed at the end pulls the rows above into the view rather than leaving it half empty.
  const auto below = rows_after(top, height - 1);
  if (below.size() < height - 1) {
    const auto above = rows_before(top, height - 1 - below.size());
    if (!above.empty()) top = above.back();
  }
  top_ = {top.line, top.begin};
}

std::size_t EditBuffer::top() const {
  std::size_t count = 0;
  for (std::size_t line = 0; line < top_.line; ++line) count += rows_of(line).size();
  return count + index_in(rows_of(top_.line), top_.column);
}

std::vector<std::vector<EditBuffer::Run>> EditBuffer::view() const {
  const Row top = row_at(top_);
  std::vector<Row> rows{top};
  const auto below = rows_after(top, static_cast<std::size_t>(height_) - 1);
  rows.insert(rows.end(), below.begin(), below.end());
  std::vector<std::vector<Run>> out;
  for (const Row& row : rows) {
    const auto& s = lines_[row.line];
    std::vector<Run> runs;
    int col = 0;
    for (std::size_t k = row.begin; k < row.end; ++k) {
      Shown cell = shown(s[k], col);
      if (col + cell.width > width_) break;
      if (runs.empty() || runs.back().marker != cell.marker) runs.push_back({{}, cell.marker});
      runs.back().text += cell.text;
      col += cell.width;
    }
    out.push_back(std::move(runs));
  }
  return out;
}

EditBuffer::ScreenPoint EditBuffer::cursor_on_screen() const {
  const Row top = row_at(top_);
  const Row cursor = row_at(cursor_);
  int row = 0;
  if (!same_row(top, cursor)) {
    const auto below = rows_after(top, static_cast<std::size_t>(height_) - 1);
    for (std::size_t i = 0; i < below.size(); ++i)
      if (same_row(below[i], cursor)) row = static_cast<int>(i) + 1;
  }
  return {row, column_in_row(cursor, cursor_.column)};
}

bool EditBuffer::more_below() const {
  const auto height = static_cast<std::size_t>(height_);
  return rows_after(row_at(top_), height).size() == height;
}

// ---- UTF-8 ----

std::u32string EditBuffer::decode(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t c = 0;
    char32_t smallest = 0;
    if ((b0 & 0xE0) == 0xC0) {
      length = 2, c = b0 & 0x1Fu, smallest = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      length = 3, c = b0 & 0x0Fu, smallest = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      length = 4, c = b0 & 0x07u, smallest = 0x10000;
    }
    bool valid = length > 0 && i + length <= utf8.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto b = static_cast<unsigned char>(utf8[i + k]);
      valid = (b & 0xC0) == 0x80;
      c = (c << 6) | (b & 0x3Fu);
    }
    // Overlong forms, encoded surrogates and values past U+10FFFF are not UTF-8 either.
    valid = valid && c >= smallest && c <= 0x10FFFF && !is_surrogate(c);
    if (valid) {
      out.push_back(c);
      i += length;
    } else {
      // Only the first byte is kept as it is; the rest are looked at again on their own.
      out.push_back(0xDC00 + b0);
      ++i;
    }
  }
  return out;
}

std::string EditBuffer::encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto put = [&out](char32_t b) { out.push_back(static_cast<char>(b)); };
  for (char32_t c : text) {
    if (c >= ESCAPED_FIRST && c <= ESCAPED_LAST) {
      put(c - 0xDC00);
      continue;
    }
    if (is_surrogate(c) || c > 0x10FFFF) c = REPLACEMENT;
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | (c >> 6));
      put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | (c >> 12));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | (c >> 18));
      put(0x80 | ((c >> 12) & 0x3F));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace zelko
