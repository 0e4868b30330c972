#pragma once
// Collection operations shared by the application and the core layers. chunk_list lives
// here once; Utils and CoreUtils forward to it.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "util/value_error.hpp"

namespace zelko {

class CollectionUtils {
 public:
  // Consecutive slices of `size` elements in order; the last one may be shorter.
  // A size of 0 could never make progress, so it is rejected.
  template <typename T>
  static std::vector<std::vector<T>> chunk_list(const std::vector<T>& list, std::size_t size) {
    if (size == 0) throw ValueError("chunk size must be greater than 0");
    std::vector<std::vector<T>> out;
    out.reserve((list.size() + size - 1) / size);
    for (std::size_t i = 0; i < list.size(); i += size) {
      const std::size_t end = std::min(list.size(), i + size);
      out.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(i), list.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
  }

  // Entries joined by ", " without quotes or braces; sets iterate in their own order.
  template <typename T, typename C, typename A>
  static std::string printable_set(const std::set<T, C, A>& s) {
    return join(s);
  }
  template <typename T, typename H, typename E, typename A>
  static std::string printable_set(const std::unordered_set<T, H, E, A>& s) {
    return join(s);
  }
  // A list keeps its order and is shown inside square brackets: [sync, put].
  template <typename T, typename A>
  static std::string printable_set(const std::vector<T, A>& v) {
    return "[" + join(v) + "]";
  }

 private:
  // Anything with a name (vocabulary entries) shows as that name.
  template <typename T>
    requires requires(const T& t) {
      { t.name() } -> std::convertible_to<std::string>;
    }
  static std::string text_of(const T& c) {
    return c.name();
  }
  static std::string text_of(std::string_view s) { return std::string(s); }
  template <typename T>
    requires std::is_arithmetic_v<T>
  static std::string text_of(T v) {
    return std::to_string(v);
  }

  template <typename Range>
  static std::string join(const Range& r) {
    std::string out;
    bool first = true;
    for (const auto& e : r) {
      if (!first) out += ", ";
      out += text_of(e);
      first = false;
    }
    return out;
  }
};

}  // namespace zelko
