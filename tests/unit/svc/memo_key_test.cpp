// Keys of memoised operations with several arguments: different argument lists never
// share a key.

#include "svc/memo_key.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelko {
namespace {

using Text = std::optional<std::string>;

TEST(MemoKey, DifferentArgumentsNeverShareAKey) {
  struct Pair {
    std::string a;
    std::string b;
  };
  const Pair pairs[] = {
      // Boundaries between texts.
      {memo_key(std::string("a-b"), std::string("c")), memo_key(std::string("a"), std::string("b-c"))},
      {memo_key(std::string("1:a"), std::string("")), memo_key(std::string(""), std::string("1:a"))},
      // Absent against empty, and against the text of the marker.
      {memo_key(Text{}, 5LL), memo_key(Text{""}, 5LL)},
      {memo_key(Text{}, Text{"x"}), memo_key(Text{"x"}, Text{})},
      {memo_key(Text{"-"}), memo_key(Text{})},
      // Numbers and flags keep their place.
      {memo_key(std::string("/app/x"), 12LL), memo_key(std::string("/app/x1"), 2LL)},
      {memo_key(std::string("u"), true), memo_key(std::string("u"), false)},
  };
  for (const auto& p : pairs) EXPECT_NE(p.a, p.b);

  EXPECT_EQ(memo_key(Text{"f"}, std::optional<long long>{7}, false),
            memo_key(Text{"f"}, std::optional<long long>{7}, false));
}

}  // namespace
}  // namespace zelko
