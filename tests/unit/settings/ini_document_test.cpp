/*
 * Pins down how IniDocument reads INI text and edits it in place, leaving comments, blank lines
 * and spelling elsewhere as they were. The edit cases each start from a fresh copy of one sample
 * text and compare the whole result, so a stray change on an unrelated line fails too.
 */
#include "settings/ini_document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelko {
namespace {

// The edit cases below cut this text with find() and repeat parts of it, so a change here has to
// be carried over to them.
const char* const FILE_TEXT =
    "; top\n"
    "[profile a]\n"
    "Region: eu-west-1\n"
    "s3 =\n"
    "    max_concurrent_requests = 20\n"
    "\n"
    "    addressing_style = path\n"
    "  # indented comment\n"
    "output = text\n"
    "\n"
    "# about b\n"
    "[profile b]\n"
    "region = us-east-2\n";

TEST(IniDocument, ReadsKeysWithoutRegardToCaseAndEitherSeparator) {
  const IniDocument doc(FILE_TEXT);
  EXPECT_EQ(doc.text(), FILE_TEXT);
  EXPECT_EQ(doc.get("profile a", "region"), "eu-west-1");
  EXPECT_EQ(doc.get("profile a", "REGION"), "eu-west-1");
  // The key exists with nothing after its separator, so the value is an empty string, and the
  // indented block is not folded into it.
  EXPECT_EQ(doc.get("profile a", "s3"), "");
  EXPECT_EQ(doc.get("profile a", "output"), "text");
  // Nested settings belong to their parent, not to the section.
  EXPECT_FALSE(doc.has_option("profile a", "max_concurrent_requests"));
  EXPECT_TRUE(doc.has_section("profile b"));
  EXPECT_FALSE(doc.has_section("b"));
}

TEST(IniDocument, EditsTouchOnlyTheirOwnLines) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below must not capture anything.
    void (*edit)(IniDocument&);
    std::string after;
  };
  const std::string text = FILE_TEXT;
  const std::string b = "\n# about b\n[profile b]\nregion = us-east-2\n";
  // The s3 entry spans five lines: the key, two nested settings, the blank line between them and
  // the indented comment. Replacing or removing it takes all five. Copying counts keys, not lines,
  // so Region, s3 and output give 3, and the target's own region line is replaced rather than
  // doubled.
  const Case cases[] = {
      {"a nested block is replaced with its parent", [](IniDocument& d) { d.set("profile a", "s3", "none"); },
       "; top\n[profile a]\nRegion: eu-west-1\ns3 = none\noutput = text\n" + b},
      {"a nested block goes with its parent",
       [](IniDocument& d) { EXPECT_TRUE(d.remove("profile a", "S3")); },
       "; top\n[profile a]\nRegion: eu-west-1\noutput = text\n" + b},
      {"an equal value keeps its spelling", [](IniDocument& d) { d.set("profile a", "region", "eu-west-1"); }, text},
      {"a new key goes after the section's last key, before the comments of the next",
       [](IniDocument& d) { d.set("profile a", "cli_pager", ""); },
       text.substr(0, text.find("\n# about b")) + "cli_pager = \n" + b},
      {"a copy carries nested blocks as written",
       [](IniDocument& d) { EXPECT_EQ(d.copy_section("profile a", "profile b"), 3u); },
       text.substr(0, text.find("region = us-east-2")) +
           "Region: eu-west-1\ns3 =\n    max_concurrent_requests = 20\n\n    addressing_style = path\n"
           "  # indented comment\noutput = text\n"},
      {"a missing section is added after a blank line", [](IniDocument& d) { d.set("profile c", "region", "x"); },
       text + "\n[profile c]\nregion = x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IniDocument doc(text);
    c.edit(doc);
    EXPECT_EQ(doc.text(), c.after);
  }
}

TEST(IniDocument, AnEmptyDocumentGrowsSectionBySection) {
  IniDocument doc;
  doc.set("default", "region", "us-east-1");
  // The blank line goes between sections, never before the first one.
  doc.set("other", "output", "json");
  EXPECT_EQ(doc.text(), "[default]\nregion = us-east-1\n\n[other]\noutput = json\n");
  // A missing key or section is reported through the return value, without an exception.
  EXPECT_FALSE(doc.remove("default", "output"));
  EXPECT_EQ(doc.copy_section("missing", "default"), 0u);
}

}  // namespace
}  // namespace zelko
