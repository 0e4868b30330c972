#pragma once
// The limits of a memo, and the key under which a memoised operation with several
// arguments remembers a result.
// Each argument is written with its length, so argument boundaries cannot blur ("a-b","c"
// against "a","b-c"), and an absent argument stays apart from an empty text. Any bytes
// may appear in the texts (names and filters come from users).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace zelko {

// How long a memo keeps an answer and how many it keeps.
struct MemoLimits {
  std::chrono::seconds ttl;
  std::size_t entries;
};

namespace memo_key_detail {
inline void append(std::string& key, std::string_view text) {
  key += std::to_string(text.size());
  key += ':';
  key += text;
}
inline void append(std::string& key, const std::string& text) { append(key, std::string_view(text)); }
inline void append(std::string& key, const char* text) { append(key, std::string_view(text)); }
template <typename T>
requires std::is_arithmetic_v<T>
void append(std::string& key, T number) { append(key, std::to_string(number)); }
template <typename T>
void append(std::string& key, const std::optional<T>& value) {
  if (!value) {
    key += '-';
    return;
  }
  key += '+';
  append(key, *value);
}
}  // namespace memo_key_detail

template <typename... Args>
std::string memo_key(const Args&... args) {
  std::string key;
  (memo_key_detail::append(key, args), ...);
  return key;
}

}  // namespace zelko
