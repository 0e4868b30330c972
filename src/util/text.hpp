#pragma once
// Small text helpers every layer uses on answers, settings and protocol fields. They work
// byte by byte in the C locale, so UTF-8 text passes through unchanged.

#include <string>
#include <string_view>

namespace zelko {

// The text without leading and trailing blanks (space, tab, CR, LF, FF, VT).
std::string_view trim(std::string_view text);
// ASCII letters lowered; every other byte kept.
std::string to_lower(std::string_view text);
// Every occurrence of `from` (not empty) replaced by `to`, scanning left to right; the
// replacement text is not searched again.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace zelko
