#pragma once
// Public suffixes ("com", "co.uk", "github.io"): names under which anyone may register a site
// of their own, so a cookie set for one of them would be sent to every such site. The list is
// the one the system keeps (Debian's publicsuffix package, /usr/share/publicsuffix) when it is
// there, and otherwise a small built-in list of the common ones; every single label counts as
// a suffix either way.

#include <string>
#include <string_view>
#include <unordered_set>

namespace zelko {

class PublicSuffixes {
 public:
  // The rules of a list in the Public Suffix List's format (one rule a line, "*." wildcards,
  // "!" exceptions, "//" comments).
  static PublicSuffixes parse(std::string_view list_text);
  // The rules of the file, or nothing when it cannot be read.
  static PublicSuffixes from_file(const std::string& path);
  // The built-in list.
  static const PublicSuffixes& built_in();
  // The system's list when it can be read, else the built-in one; read once.
  static const PublicSuffixes& system();

  // Whether the lower-case domain (no leading or trailing dot) is itself a public suffix.
  bool is_public_suffix(std::string_view domain) const;
  bool empty() const { return rules_.empty(); }

 private:
  std::unordered_set<std::string> rules_;
};

}  // namespace zelko
