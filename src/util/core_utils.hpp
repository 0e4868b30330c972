#pragma once
// Utilities of the shared records and data-access objects. Unlike the application's Utils,
// nothing here ends the run: failed checks raise ValueError for the caller to handle.
// Namespace parsing lives in util/namespaces.hpp, the login name in util/platform.hpp,
// chunking in util/collection_utils.hpp and the retry in util/retry.hpp; CoreUtils keeps
// the names the rest of the program calls them by.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/collection_utils.hpp"
#include "util/namespaces.hpp"
#include "util/platform.hpp"
#include "util/value_error.hpp"
#include "util/retry.hpp"

namespace zelko {

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_smart_ptr : std::false_type {};
template <typename T, typename D>
struct is_smart_ptr<std::unique_ptr<T, D>> : std::true_type {};
template <typename T>
struct is_smart_ptr<std::shared_ptr<T>> : std::true_type {};
}  // namespace detail

class CoreUtils {
 public:
  static void validate(bool condition, const std::string& msg);

  // Fails with "<name> was not set and expected." when the object is absent (empty optional,
  // null pointer) or empty (text, container, JSON value). Numbers and booleans always count
  // as set: zero or false is a value that was given.
  template <typename T>
  static void validate_set(const T& object, const std::string& name) {
    if (is_unset(object)) throw ValueError(name + " was not set and expected.");
  }
  static void validate_set(const char* object, const std::string& name) {
    validate_set(object == nullptr ? std::optional<std::string_view>{} : std::optional<std::string_view>{object},
                 name);
  }

  // The leading "/app/<service>/" of a parameter name, where <service> is one or more
  // letters, digits, "_" or "-". When absent, prints why and gives nothing.
  static std::optional<std::string> parse_namespace(const std::string& name);
  // The same prefix, without printing anything when it is absent.
  static std::optional<std::string> match_namespace(const std::string& name);

  static long long millis_since_epoch();

  template <typename T>
  static std::vector<std::vector<T>> chunk_list(const std::vector<T>& list, std::size_t size) {
    return CollectionUtils::chunk_list(list, size);
  }

  // The connectivity retry without printing the error itself (see retry.hpp).
  template <typename F>
  static auto retry(F&& op, RetryOptions opts = {}) {
    opts.print_error = false;
    return with_retry(std::forward<F>(op), opts);
  }

 private:
  template <typename T>
  static bool is_unset(const T& v) {
    if constexpr (detail::is_optional<T>::value) {
      return !v.has_value() || is_unset(*v);
    } else if constexpr (std::is_pointer_v<T> || detail::is_smart_ptr<T>::value) {
      return v == nullptr;
    } else if constexpr (requires { v.empty(); }) {
      return v.empty();
    } else {
      return false;
    }
  }
};

}  // namespace zelko
