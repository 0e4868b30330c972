// The guess behind "did you mean": near enough to be a slip, never a stretch.

#include <gtest/gtest.h>

#include "util/text.hpp"

namespace zelko {
namespace {

TEST(EditDistance, CountsEachKindOfSlipOnce) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  for (const Case& c : {Case{"get", "get", 0}, Case{"gett", "get", 1}, Case{"gte", "get", 1}, Case{"gxt", "get", 1},
                        Case{"", "get", 3}, Case{"conifg", "config", 1}, Case{"browse", "prune", 4}}) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance);
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance);
  }
}

TEST(NearestWord, SuggestsOnlyWhatIsNear) {
  const std::vector<std::string> commands{"sync", "put", "edit", "delete", "get", "list", "build-cache", "export", "exec"};
  EXPECT_EQ(nearest_word("gett", commands), "get");
  EXPECT_EQ(nearest_word("biuld-cahce", commands), "build-cache");
  EXPECT_EQ(nearest_word("lsit", commands), "list");
  // Equally near: the earlier candidate.
  EXPECT_EQ(nearest_word("exe", commands), "exec");
  // Short words allow one slip only, longer ones a little more.
  EXPECT_EQ(nearest_word("gxx", commands), std::nullopt);
  EXPECT_EQ(nearest_word("zzzzzz", commands), std::nullopt);
  EXPECT_EQ(nearest_word("anything", {}), std::nullopt);
}

}  // namespace
}  // namespace zelko
