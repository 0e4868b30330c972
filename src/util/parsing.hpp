#pragma once
// Reading values that users and files write as text: booleans, numbers, JSON documents, and
// the session names STS accepts.

#include <optional>
#include <string>

namespace zelko::parsing {

// "true" or "false" in any letter case, after every quote is removed and the text trimmed;
// anything else raises ValueError.
bool parse_bool(const std::string& value);

// Whether the text is a JSON document worth treating as structured data: booleans, arrays
// and non-zero numbers are plain values to the callers, so they give false. Surrounding
// whitespace is ignored for every part of the decision.
bool is_json(const std::string& text);

// Whole-text conversions (surrounding whitespace and a leading "+" allowed); nothing on failure.
std::optional<long long> whole_int(const std::string& value);
std::optional<double> whole_double(const std::string& value);

// The letters, digits and "_" of a name, at most 15 of them: an STS session name.
std::string session_name(const std::string& name);

}  // namespace zelko::parsing
