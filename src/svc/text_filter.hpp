#pragma once
// The text filters of the investigation pages: a record matches when the text of one of
// the fields the filter looks at contains it (case-sensitive, as the tables' own
// "contains" filters are). No filter matches everything.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zelko {

inline bool filter_matches(const std::optional<std::string>& filter, std::initializer_list<std::string_view> fields) {
  if (!filter) return true;
  for (const auto field : fields) {
    if (field.find(*filter) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace zelko
