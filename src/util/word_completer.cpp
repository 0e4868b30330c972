#include "util/word_completer.hpp"

#include <algorithm>

namespace zelko {

std::vector<std::string> WordCompleter::candidates(const std::string& word) const {
  if (live_candidates) return live_candidates(word);
  std::vector<std::string> out;
  for (const auto& w : words) {
    const bool hit = match_middle ? w.find(word) != std::string::npos : w.starts_with(word);
    if (hit && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  }
  return out;
}

std::size_t WordCompleter::word_start(const std::string& line_before_cursor) const {
  if (sentence) return 0;
  const auto blank = line_before_cursor.find_last_of(" \t");
  return blank == std::string::npos ? 0 : blank + 1;
}

std::string WordCompleter::replacement(const std::string& word, const std::vector<std::string>& candidates) {
  if (candidates.empty()) return word;
  if (candidates.size() == 1) return candidates.front();
  std::string common = candidates.front();
  for (const auto& c : candidates) {
    std::size_t n = 0;
    while (n < common.size() && n < c.size() && common[n] == c[n]) ++n;
    common.resize(n);
  }
  // Words matched in the middle may share less than the typed word: take their common
  // beginning only when it still holds everything typed.
  return common.size() > word.size() && common.find(word) != std::string::npos ? common : word;
}

}  // namespace zelko
