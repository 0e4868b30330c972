/*
 * Checks how ZelLexer splits a typed line into classed tokens and how it colours that line. The
 * first test walks a table of lines, turns the actual and the expected tokens into strings through
 * the two describe overloads, so that a mismatch prints in readable form, and then checks the
 * offsets. The second compares the output of render with exact escape sequences.
 */
#include "io/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zelko {
namespace {

using Cls = TokenClass;
using Expected = std::vector<std::pair<std::string, Cls>>;

struct LexCase {
  std::string line;
  Expected tokens;
};

const char* cls_name(Cls c) {
  switch (c) {
    case Cls::Name: return "Name";
    case Cls::Namespace: return "Namespace";
    case Cls::Text: return "Text";
    case Cls::Error: return "Error";
  }
  // Reached only by a value outside the four cases, so a broken class shows up as "?" in the
  // failure text.
  return "?";
}

// Start offsets are left out of the string, which is why the test checks them in a loop of its
// own.
std::string describe(const std::vector<Token>& tokens) {
  std::string out;
  for (const auto& t : tokens) out += "[" + t.text + ":" + cls_name(t.cls) + "]";
  return out;
}

std::string describe(const Expected& tokens) {
  std::string out;
  for (const auto& [text, cls] : tokens) out += "[" + text + ":" + cls_name(cls) + "]";
  return out;
}

TEST(ZelLexer, TokenClassesPerTypedLine) {
  // Errors come out one byte per token: the two UTF-8 bytes of "é" give two error tokens.
  const LexCase cases[] = {
      {"", {}},
      {"/", {{"/", Cls::Text}}},
      {"/app", {{"/app", Cls::Namespace}}},
      {"/app/orders", {{"/app/orders", Cls::Namespace}}},
      {"/app/orders/db-url", {{"/app/orders/db-url", Cls::Name}}},
      {"/app/svc/xy", {{"/app/svc/xy", Cls::Name}}},
      {"/app/svc/x", {{"/app/svc", Cls::Namespace}, {"/", Cls::Error}, {"x", Cls::Error}}},
      {"/app/orders/", {{"/app/orders", Cls::Namespace}, {"/", Cls::Error}}},
      {"/app/", {{"/app", Cls::Namespace}, {"/", Cls::Error}}},
      // The tail of a name may hold further slashes, even two in a row.
      {"/my_app/svc-1/db/url_2", {{"/my_app/svc-1/db/url_2", Cls::Name}}},
      {"/app/svc///", {{"/app/svc///", Cls::Name}}},
      // One character after the third slash is too short for a name.
      {"/app/svc//", {{"/app/svc", Cls::Namespace}, {"/", Cls::Error}, {"/", Cls::Error}}},
      {"/app/svc/xy z", {{"/app/svc/xy", Cls::Name}, {" ", Cls::Error}, {"z", Cls::Error}}},
      {"/a b", {{"/a", Cls::Namespace}, {" ", Cls::Error}, {"b", Cls::Error}}},
      {"app", {{"a", Cls::Error}, {"p", Cls::Error}, {"p", Cls::Error}}},
      // Only the start of the line may open a namespace.
      {" /ab", {{" ", Cls::Error}, {"/", Cls::Error}, {"a", Cls::Error}, {"b", Cls::Error}}},
      {"//", {{"/", Cls::Error}, {"/", Cls::Error}}},
      {"/a//b", {{"/a", Cls::Namespace}, {"/", Cls::Error}, {"/", Cls::Error}, {"b", Cls::Error}}},
      {"/app.x", {{"/app", Cls::Namespace}, {".", Cls::Error}, {"x", Cls::Error}}},
      {"/é", {{"/", Cls::Error}, {"\xc3", Cls::Error}, {"\xa9", Cls::Error}}},
  };
  for (const auto& c : cases) {
    const auto tokens = ZelLexer::tokenize(c.line);
    EXPECT_EQ(describe(tokens), describe(c.tokens)) << "line: \"" << c.line << "\"";

    // Tokens tile the line without gaps.
    std::size_t pos = 0;
    // For "/app/svc/x" the starts must be 0, 8 and 9, and the sizes add up to 10.
    for (const auto& t : tokens) {
      EXPECT_EQ(t.start, pos) << c.line;
      pos += t.text.size();
    }
    EXPECT_EQ(pos, c.line.size()) << c.line;
  }
}

TEST(ZelLexer, RenderStylesNameAndErrorOnly) {
  const std::string green = "\x1b[38;2;51;222;136m";
  // Underline comes before colour, and one reset ends both; the strings are compared exactly, so
  // the order counts.
  const std::string red_underlined = "\x1b[4m\x1b[38;2;240;70;87m";
  const std::string reset = "\x1b[0m";
  // Namespace and text tokens come back bare. Neighbouring error tokens are not merged: each has
  // its own opening sequences and reset.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"/", "/"},
      {"/app/orders", "/app/orders"},
      {"/app/svc/xy", green + "/app/svc/xy" + reset},
      {"/app/svc/x", "/app/svc" + red_underlined + "/" + reset + red_underlined + "x" + reset},
      {"/app/svc/xy ", green + "/app/svc/xy" + reset + red_underlined + " " + reset},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(ZelLexer::render(line), expected) << line;
}

}  // namespace
}  // namespace zelko
