#pragma once
// Small text helpers every layer uses on answers, settings and protocol fields. They work
// byte by byte in the C locale, so UTF-8 text passes through unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelko {

// The text without leading and trailing blanks (space, tab, CR, LF, FF, VT).
std::string_view trim(std::string_view text);
// ASCII letters lowered; every other byte kept.
std::string to_lower(std::string_view text);
// Every occurrence of `from` (not empty) replaced by `to`, scanning left to right; the
// replacement text is not searched again.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// The code point of the UTF-8 sequence that starts at byte `i` and its length in bytes. A byte
// that does not start a well-formed sequence (overlong, surrogate, past U+10FFFF, cut short)
// stands for itself, as the code point of its value with length 1, so nothing is dropped.
std::pair<std::uint32_t, std::size_t> utf8_code_point_at(std::string_view text, std::size_t i);

// The number of single-byte insertions, deletions, substitutions and swaps of two neighbours
// that turn `a` into `b` (optimal string alignment distance).
std::size_t edit_distance(std::string_view a, std::string_view b);
// The candidate nearest to `typed` when it is near enough to be a slip of the fingers (at most
// one edit for short words, two from five letters, three from nine); ties go to the earlier.
std::optional<std::string> nearest_word(std::string_view typed, const std::vector<std::string>& candidates);

// The bidirectional embedding, override and isolate controls: shown to a person, they reorder
// the text after them.
bool is_bidi_control(std::uint32_t code_point);

// The text as it may be written to a terminal for a person to read. Line feeds, tabs and the
// CR of a CRLF stay; every other control character (C0, DEL, C1), the bidirectional controls
// and bytes that are not UTF-8 become U+FFFD, so nothing that a parameter's writer put in a
// name, value or description can move the cursor, overwrite what is shown or send the
// terminal a command (a clipboard write, a title, a link). Other text is returned unchanged.
std::string terminal_safe(std::string_view text);

// JSON text as nlohmann writes it (control characters below U+0020 already escaped) with DEL,
// the C1 controls and the bidirectional controls written as \uXXXX escapes too: the same document
// to any JSON reader, and nothing in it that a terminal obeys.
std::string json_terminal_safe(std::string_view json_text);

}  // namespace zelko
