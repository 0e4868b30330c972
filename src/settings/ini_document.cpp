/*
 * Edits INI text as a list of lines, so that comments, spacing and order outside an edit stay byte
 * for byte. The structure is not stored: sections() parses lines_ anew for each lookup, and the
 * edits work on the line ranges it returns. Such a range is stale once lines_ changes, so it has
 * to be looked up again after each edit. IniFileOnDisk turns a file into such a document and
 * writes one back, following symbolic links so that the file behind them is the one replaced.
 */
#include "settings/ini_document.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "util/atomic_file.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace zelko {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// A line without its line end.
std::string_view content_of(std::string_view line) {
  // The order matters: "\r\n" loses its "\r" only once the "\n" is gone.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool indented(std::string_view content) { return !content.empty() && (content[0] == ' ' || content[0] == '\t'); }

struct Classified {
  enum Kind { BLANK, COMMENT, HEADER, KEY, OTHER } kind;
  // Section names keep their case and keys do not: [Dev] and [dev] are two sections, while Region
  // and region are one key.
  std::string name;  // section name or lower-case key
};

Classified classify(std::string_view line, bool first) {
  std::string_view content = content_of(line);
  // A byte-order mark (as editors on Windows write) is not part of the first line's text.
  if (first && content.substr(0, BOM.size()) == BOM) content.remove_prefix(BOM.size());
  const std::string_view stripped = trim(content);
  if (stripped.empty()) return {Classified::BLANK, {}};
  if (stripped.front() == '#' || stripped.front() == ';') return {Classified::COMMENT, {}};
  if (stripped.front() == '[') {
    // The first ] closes the name and the rest of the line is ignored: "[ dev ] x" gives "dev".
    // Without a ] the line goes on to the separator test, so "[a = 1" is a key named "[a".
    const auto close = stripped.find(']');
    if (close != std::string_view::npos) return {Classified::HEADER, std::string(trim(stripped.substr(1, close - 1)))};
  }
  // Whichever separator comes first ends the key: "url: a=b" gives "url".
  const auto sep = stripped.find_first_of("=:");
  if (sep == std::string_view::npos) return {Classified::OTHER, {}};
  return {Classified::KEY, to_lower(trim(stripped.substr(0, sep)))};
}

}  // namespace

// Each line keeps its line end, and only the last may lack one: "a=1\nb=2" becomes "a=1\n" and
// "b=2". No element is ever empty here, which end_last_line relies on when it takes the last
// character.
IniDocument::IniDocument(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines_.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  // The first line alone decides the line end given to new lines; existing lines keep theirs.
  if (!lines_.empty() && lines_.front().find("\r\n") != std::string::npos) eol_ = "\r\n";
}

std::string IniDocument::text() const {
  std::string out;
  for (const auto& line : lines_) out += line;
  return out;
}

// An entry covers the lines from begin up to but not including end: the key's line and the
// indented block below it.
std::vector<IniDocument::Section> IniDocument::sections() const {
  std::vector<Section> out;
  // Points into the last section's entries, which growing a vector can move. It is therefore
  // cleared or taken afresh whenever a section or entry is added.
  Entry* open = nullptr;  // the key whose indented block may go on
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Classified line = classify(lines_[i], i == 0);
    const std::string_view content = content_of(lines_[i]);
    // Tested before the kind of line, so an indented "max = 3" below "s3 =" belongs to s3 and is
    // no key of its own. The same holds for indented comments and headers.
    if (open != nullptr && line.kind != Classified::BLANK && indented(content)) {
      open->end = i + 1;  // part of the key's indented block
      continue;
    }
    if (line.kind == Classified::HEADER) {
      out.push_back(Section{line.name, i, {}});
      open = nullptr;
      continue;
    }
    if (out.empty()) continue;  // text before the first section
    if (open != nullptr && line.kind == Classified::BLANK) {
      // Blank lines stay inside the block only when indented lines follow them.
      std::size_t next = i;
      while (next < lines_.size() && classify(lines_[next], next == 0).kind == Classified::BLANK) ++next;
      if (next < lines_.size() && indented(content_of(lines_[next]))) {
        open->end = next;
        i = next - 1;
        continue;
      }
    }
    // A comment or other text at the margin also ends the block, so an indented key after it
    // starts an entry of its own.
    open = nullptr;
    if (line.kind == Classified::KEY) {
      out.back().entries.push_back(Entry{line.name, i, i + 1});
      open = &out.back().entries.back();
    }
  }
  return out;
}

// The last match wins, both for a key repeated in a section and across sections of the same name.
std::optional<IniDocument::Entry> IniDocument::find(const std::string& section, const std::string& key) const {
  const std::string wanted = to_lower(key);
  std::optional<Entry> found;
  for (const auto& s : sections()) {
    if (s.name != section) continue;
    for (const auto& e : s.entries) {
      if (e.key == wanted) found = e;
    }
  }
  return found;
}

bool IniDocument::has_section(const std::string& section) const {
  for (const auto& s : sections()) {
    if (s.name == section) return true;
  }
  return false;
}

bool IniDocument::has_option(const std::string& section, const std::string& key) const {
  return find(section, key).has_value();
}

std::optional<std::string> IniDocument::get(const std::string& section, const std::string& key) const {
  const auto entry = find(section, key);
  if (!entry) return std::nullopt;
  // Only the key's own line is read: a key with just an indented block gives an empty string, and
  // text after the value, such as "# note", is part of it. The separator is there, or the line
  // would not have been classified as a key.
  std::string_view content = content_of(lines_[entry->begin]);
  if (entry->begin == 0 && content.substr(0, BOM.size()) == BOM) content.remove_prefix(BOM.size());
  const std::string_view stripped = trim(content);
  return std::string(trim(stripped.substr(stripped.find_first_of("=:") + 1)));
}

// Without this, text added after an unfinished "b=2" would run on in the same line.
void IniDocument::end_last_line() {
  if (!lines_.empty() && lines_.back().back() != '\n') lines_.back() += eol_;
}

// The given lines must carry their own line ends. Only the entry that find returns is replaced;
// earlier duplicates stay, but lookups keep preferring the new one.
void IniDocument::put(const std::string& section, const std::string& key, std::vector<std::string> lines) {
  if (const auto entry = find(section, key)) {
    // The replaced block's own last line end is kept (none at the end of a file without one).
    if (lines_[entry->end - 1].back() != '\n' && !lines.empty()) lines.back().resize(content_of(lines.back()).size());
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(entry->begin),
                 lines_.begin() + static_cast<std::ptrdiff_t>(entry->end));
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(entry->begin), lines.begin(), lines.end());
    return;
  }
  // Holds a copy, because the list that sections() returns is gone after the loop.
  std::optional<Section> target;
  for (auto& s : sections()) {
    if (s.name == section) target = s;  // the last of same-named sections
  }
  if (!target) {
    end_last_line();
    if (!lines_.empty() && classify(lines_.back(), lines_.size() == 1).kind != Classified::BLANK) {
      lines_.push_back(eol_);
    }
    lines_.push_back("[" + section + "]" + eol_);
    lines_.insert(lines_.end(), lines.begin(), lines.end());
    return;
  }
  // After the section's last key, so comments and blank lines before the next section stay
  // where they are.
  const std::size_t at = target->entries.empty() ? target->header + 1 : target->entries.back().end;
  if (at == lines_.size()) end_last_line();
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), lines.begin(), lines.end());
}

void IniDocument::set(const std::string& section, const std::string& key, const std::string& value) {
  // An equal value leaves the line alone, so "region=x" keeps its spacing when set to "x". A key
  // with an indented block is always rewritten, which drops the block.
  if (const auto entry = find(section, key); entry && entry->end == entry->begin + 1 && get(section, key) == value) {
    return;
  }
  put(section, key, {key + " = " + value + eol_});
}

bool IniDocument::remove(const std::string& section, const std::string& key) {
  bool removed = false;
  // find returns one entry at a time, so the loop goes on until no duplicate is left. The section
  // header stays.
  while (const auto entry = find(section, key)) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(entry->begin),
                 lines_.begin() + static_cast<std::ptrdiff_t>(entry->end));
    removed = true;
  }
  return removed;
}

// Keys already in `to` are replaced and its other keys stay. If `from` repeats a key, the later
// copy replaces the earlier, yet both are counted. When `from` is missing or has no keys, the
// result is 0 and `to` is not created.
std::size_t IniDocument::copy_section(const std::string& from, const std::string& to) {
  // Gathered first: copying changes line numbers (and `to` may come before `from`).
  std::vector<std::pair<std::string, std::vector<std::string>>> copies;
  for (const auto& s : sections()) {
    if (s.name != from) continue;
    for (const auto& e : s.entries) {
      std::vector<std::string> lines(lines_.begin() + static_cast<std::ptrdiff_t>(e.begin),
                                     lines_.begin() + static_cast<std::ptrdiff_t>(e.end));
      if (e.begin == 0 && lines.front().substr(0, BOM.size()) == BOM) lines.front().erase(0, BOM.size());
      // The block may land in the middle of the file, so its last line needs an end.
      if (lines.back().back() != '\n') lines.back() += eol_;
      copies.emplace_back(e.key, std::move(lines));
    }
  }
  for (auto& [key, lines] : copies) put(to, key, std::move(lines));
  return copies.size();
}

namespace {

// Only a file is read and replaced: a pipe would never answer, and a device (a link to
// /dev/null, say) would have a file of keys renamed over it.
void refuse_non_file(const fs::path& path, const fs::path& target) {
  std::error_code ec;
  // A path that does not exist passes, so that a new file can be created there.
  const fs::file_status status = fs::status(target, ec);
  if (fs::is_directory(status)) {
    throw std::runtime_error("Unable to use " + path.string() + ": it is a directory, not a file.");
  }
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    throw std::runtime_error("Unable to use " + path.string() + ": it is a device or a pipe (" + target.string() +
                             "), not a file.");
  }
}

}  // namespace

IniFileOnDisk::IniFileOnDisk(fs::path path, bool owner_only) : path_(std::move(path)), owner_only_(owner_only) {
  // Before anything is written to either file, not halfway through.
  refuse_non_file(path_, target());
}

// The same path for whichever file is held, so one lock can cover changes to several files.
fs::path IniFileOnDisk::lock_path() { return aws_client_lock_dir() / "aws-cli-files.lock"; }

fs::path IniFileOnDisk::target() const {
  fs::path at = path_;
  // A bounded walk: a loop of links fails below, when the file is opened.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    // symlink_status looks at the link itself. A missing path is no link and ends the walk, so a
    // dangling link yields the place where its file would be.
    if (!fs::is_symlink(fs::symlink_status(at, ec))) break;
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) break;
    // A relative link counts from the directory it lies in: /a/config pointing to b/config gives
    // /a/b/config.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

IniDocument IniFileOnDisk::read() const {
  const fs::path at = target();
  // Checked again on each read and write, as the path may have changed since construction.
  refuse_non_file(path_, at);
  std::error_code ec;
  // A missing file reads as an empty document, so the first write can create it.
  if (!fs::exists(at, ec)) return IniDocument();
  // Binary mode keeps "\r\n" intact for the constructor to detect.
  std::ifstream in(at, std::ios::binary);
  std::ostringstream text;
  // An empty file sets the fail bit on text, not on in, so the test below does not take it for a
  // read error.
  if (in) text << in.rdbuf();
  if (!in) {
    throw std::system_error(errno, std::generic_category(), "Unable to read " + path_.string());
  }
  return IniDocument(text.str());
}

void IniFileOnDisk::write(const IniDocument& document) const {
  const fs::path at = target();
  refuse_non_file(path_, at);
  write_file_atomically(at, document.text(), 0600, owner_only_);
}

}  // namespace zelko
