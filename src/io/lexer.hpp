#pragma once
// Colouring of parameter names while they are typed.

#include <string>
#include <vector>

namespace zelko {

enum class TokenClass { Name, Namespace, Text, Error };

struct Token {
  std::size_t start = 0;
  std::string text;
  TokenClass cls = TokenClass::Text;
};

class ZelLexer {
 public:
  // Cuts the typed line into tokens by the first matching rule at each position.
  static std::vector<Token> tokenize(const std::string& line);
  // The line with ANSI styling per token: name green, error underlined red, others plain.
  static std::string render(const std::string& line);
};

// Hex colours of the highlight style, by class: name, error, comment, keyword.
struct ZelkoHighlightStyle {
  static constexpr const char* NAME = "#33de88";
  static constexpr const char* ERROR = "#f04657";
  static constexpr const char* COMMENT = "#059ccd";
  static constexpr const char* KEYWORD = "#f99548";
};

}  // namespace zelko
