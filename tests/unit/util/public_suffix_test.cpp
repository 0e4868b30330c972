/*
 * Checks how public suffix rules are parsed and matched, first on a small inline list, then on the
 * built-in one, a temporary file and the system's choice. Every lookup asks whether the whole name
 * is itself a suffix, not whether it ends in one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "util/public_suffix.hpp"

namespace zelko {
namespace {

TEST(PublicSuffixes, RulesWildcardsAndExceptionsOfTheListFormat) {
  const PublicSuffixes list = PublicSuffixes::parse(
      "// a comment\n\nco.uk\n*.ck\n!www.ck\nGitHub.IO  trailing words\n  // indented comment\r\nexample.org\r\n");
  for (const char* yes : {"com", "uk", "co.uk", "github.io", "anything.ck", "example.org"}) {
    EXPECT_TRUE(list.is_public_suffix(yes)) << yes;
  }
  for (const char* no : {"acme.co.uk", "www.ck", "a.b.ck", "acme.github.io", "a.comment", "", "org.example"}) {
    EXPECT_FALSE(list.is_public_suffix(no)) << no;
  }
}

TEST(PublicSuffixes, TheBuiltInListCoversTheCommonMultiLabelSuffixes) {
  const auto& list = PublicSuffixes::built_in();
  for (const char* yes : {"co.uk", "com.au", "github.io", "co.jp", "herokuapp.com", "net", "io"}) {
    EXPECT_TRUE(list.is_public_suffix(yes)) << yes;
  }
  for (const char* no : {"google.com", "acme.co.uk", "accounts.google.com", "okta.com"}) {
    EXPECT_FALSE(list.is_public_suffix(no)) << no;
  }
}

TEST(PublicSuffixes, AMissingFileGivesNoRulesAndTheSystemListFallsBack) {
  EXPECT_TRUE(PublicSuffixes::from_file("/nonexistent/public_suffix_list.dat").empty());
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("psl-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "list.dat";
  std::ofstream(file) << "example.test\n";
  const PublicSuffixes read = PublicSuffixes::from_file(file.string());
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(read.is_public_suffix("example.test"));
  EXPECT_FALSE(read.is_public_suffix("co.uk")) << "only what the file says";
  // Whichever list this machine has, the common suffixes are in it.
  EXPECT_TRUE(PublicSuffixes::system().is_public_suffix("co.uk"));
  EXPECT_TRUE(PublicSuffixes::system().is_public_suffix("github.io"));
  EXPECT_FALSE(PublicSuffixes::system().is_public_suffix("google.com"));
}

}  // namespace
}  // namespace zelko
