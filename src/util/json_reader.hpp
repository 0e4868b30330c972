#pragma once
// Reading JSON text into nlohmann::json without nlohmann's own parser.
//
// AWS answers and the local cache files are the bulk of what the tool reads, and nlohmann's
// lexer moves every byte through a per-character adapter and two buffers; it was half of the
// user-space instructions of a namespace listing. This reader scans runs of plain bytes at
// once and builds the same document: the same values, the same number kinds (unsigned for
// non-negative integers, signed for negative ones, double otherwise or on overflow), the last
// of duplicate keys kept, a leading UTF-8 byte-order mark skipped, and the same text refused
// (bad UTF-8, unescaped control characters, lone surrogates, trailing garbage).
//
// Differences, both deliberate: nesting deeper than MAX_JSON_DEPTH is refused (the reader
// recurses, and no answer nests anywhere near that deep), and a number too large for a double
// is refused with a parse error where nlohmann throws out_of_range.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelko {

inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// The document in `text`; nlohmann::json::parse_error (id 101, with the byte offset) when the
// text is not one JSON value surrounded by optional whitespace.
nlohmann::json read_json(std::string_view text);
// The same, keeping the members of every object in document order: for files people write,
// where the order of a block says in which order it is handled.
nlohmann::ordered_json read_ordered_json(std::string_view text);

}  // namespace zelko
