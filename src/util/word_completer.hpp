#pragma once
// Completing a typed word from a list of words. Knows no terminal: the prompts and the
// parameter views share it, and only the prompts draw it.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zelko {

// Completion from a list of words.
struct WordCompleter {
  std::vector<std::string> words;
  // Offer words containing the typed word anywhere, not only those beginning with it.
  bool match_middle = false;
  // Treat the whole line as one word (parameter names), rather than the text after the last blank.
  bool sentence = false;
  // When set, asked for the candidates instead of looking in `words`: the list lives
  // elsewhere and may change while a question waits (names brought up to date in the
  // background, or added by another thread).
  std::function<std::vector<std::string>(const std::string& word)> live_candidates = nullptr;

  // The words that complete `word`, in list order.
  std::vector<std::string> candidates(const std::string& word) const;
  // Where the word being completed starts in `line_before_cursor`.
  std::size_t word_start(const std::string& line_before_cursor) const;
  // The text that replaces the word: the single candidate; with several, their common beginning
  // when it is longer than the typed word and contains it, else the word itself.
  static std::string replacement(const std::string& word, const std::vector<std::string>& candidates);
};

}  // namespace zelko
