#pragma once
// INI files that other programs own too, the AWS CLI's credentials and config files: a change
// touches only the lines of the keys it concerns. Everything else (comments, blank lines, the
// order of sections, indented blocks of nested settings such as "s3 =" followed by
// "    max_concurrent_requests = 20", sections zelko knows nothing of, a byte-order mark, CRLF
// line ends) is written back byte for byte.
//
// Read as the AWS CLI reads them: "=" or ":" separate a key from its value, keys match without
// regard to case, full-line comments start with '#' or ';', and indented lines after a key
// (blank lines among them included) belong to that key.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/file_lock.hpp"

namespace zelko {

class IniDocument {
 public:
  explicit IniDocument(std::string_view text = {});

  // The document as it now reads, unchanged lines exactly as they were.
  std::string text() const;

  bool has_section(const std::string& section) const;
  bool has_option(const std::string& section, const std::string& key) const;
  // The key's value on its own line (its indented block not included), trimmed.
  std::optional<std::string> get(const std::string& section, const std::string& key) const;

  // Sets the key (replacing its line and any indented block) and adds the key or the section
  // when missing; a key that already holds the value is left as written.
  void set(const std::string& section, const std::string& key, const std::string& value);
  // Removes the key with its indented block wherever it occurs; whether there was one.
  bool remove(const std::string& section, const std::string& key);
  // Copies every key of `from` into `to`, each with its indented block as written, replacing
  // keys of the same name; gives the number of keys copied.
  std::size_t copy_section(const std::string& from, const std::string& to);

 private:
  struct Entry {
    std::string key;  // lower case
    std::size_t begin, end;  // lines [begin, end): the key's line and its indented block
  };
  struct Section {
    std::string name;
    std::size_t header;  // line of "[name]"
    std::vector<Entry> entries;
  };

  std::vector<Section> sections() const;
  // The last entry of the key in the named section, or nothing.
  std::optional<Entry> find(const std::string& section, const std::string& key) const;
  // Puts `lines` in place of the key's entry, or after the last entry of the section (added
  // at the end when missing).
  void put(const std::string& section, const std::string& key, std::vector<std::string> lines);
  void end_last_line();

  std::vector<std::string> lines_;  // each with its line end, the last one possibly without
  std::string eol_ = "\n";          // the document's own line end, for lines added
};

// One such file on disk. Every change re-reads the file, edits it and replaces it in one step;
// when the path is a symbolic link (a dotfiles set-up), the file it points to is replaced and
// the link stays. A missing file reads as empty; a directory in its place is an error naming it.
class IniFileOnDisk {
 public:
  // An `owner_only` file holds keys: every write puts it back to mode 0600.
  IniFileOnDisk(std::filesystem::path path, bool owner_only);

  IniDocument read() const;
  void write(const IniDocument& document) const;
  // Reads, lets `change` edit the document and writes it back when it changed; gives what
  // `change` gives. The whole cycle holds a lock shared by every zelko process of the user,
  // so runs that change the file at the same time never write back each other's old copy.
  template <typename Change>
  auto edit(Change&& change) const {
    const FileLock held(lock_path());
    IniDocument document = read();
    const std::string before = document.text();
    const auto write_if_changed = [&] {
      if (document.text() != before) write(document);
    };
    if constexpr (std::is_void_v<decltype(change(document))>) {
      change(document);
      write_if_changed();
    } else {
      auto result = change(document);
      write_if_changed();
      return result;
    }
  }

  const std::filesystem::path& path() const { return path_; }
  // Where the bytes live: the path with its symbolic links followed.
  std::filesystem::path target() const;

 private:
  // One lock for both AWS CLI files, kept with zelko's own locks rather than beside them.
  static std::filesystem::path lock_path();

  std::filesystem::path path_;
  bool owner_only_;
};

}  // namespace zelko
