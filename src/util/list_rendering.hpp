#pragma once
// How messages embed lists of texts: ['dev', 'prod'] for lists, {'a', 'b'} for sets.

#include <string>
#include <vector>

namespace zelko {

template <typename Range>
std::string render_texts(const Range& items, char open = '[', char close = ']') {
  std::string out(1, open);
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += '\'';
    out += item;
    out += '\'';
  }
  out += close;
  return out;
}

inline std::string render_list(const std::vector<std::string>& items) { return render_texts(items); }

}  // namespace zelko
