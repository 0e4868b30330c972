#pragma once
// The parameter record `Zel`, its kind `ZelType`, and `Serializable`, the dictionary form
// shared by every record the data layer writes out.
//
// A Zel is built from a map that may use either its own field names or the keys Parameter
// Store answers with, so that a GetParameterHistory entry, a DescribeParameters entry or a
// record read back from a file all become the same record without a translation step.

#include <concepts>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/core_utils.hpp"

namespace zelko {

// ---- Serializable ----------------------------------------------------------------------

// An enumeration whose members stand for a text value (found by ADL as `enum_value(e)`).
template <typename E>
concept ValuedEnum = std::is_enum_v<E> && requires(E e) {
  { enum_value(e) } -> std::convertible_to<std::string_view>;
};

// A record with a dictionary form: its field names mapped to their values, where fields
// holding an enumeration member carry the member's value text and nested records appear as
// nested maps. The DynamoDB access objects store exactly this form.
template <typename T>
concept Serializable = requires(const T& record) {
  { record.to_dict() } -> std::same_as<nlohmann::json>;
};

// One field's value in the dictionary form. Absent optionals become null; containers
// convert element by element; anything else goes through nlohmann's own conversion
// (to_json found by ADL), which is how plain records such as RunEnv take part.
template <typename T>
nlohmann::json dict_value(const T& value);

namespace detail {
template <typename T>
struct is_sequence : std::false_type {};
template <typename T, typename A>
struct is_sequence<std::vector<T, A>> : std::true_type {};
template <typename T, typename C, typename A>
struct is_sequence<std::set<T, C, A>> : std::true_type {};
template <typename T, typename H, typename E, typename A>
struct is_sequence<std::unordered_set<T, H, E, A>> : std::true_type {};
template <typename T>
struct is_text_map : std::false_type {};
template <typename V, typename C, typename A>
struct is_text_map<std::map<std::string, V, C, A>> : std::true_type {};
template <typename V, typename H, typename E, typename A>
struct is_text_map<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};
}  // namespace detail

template <typename T>
nlohmann::json dict_value(const T& value) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  } else if constexpr (detail::is_optional<T>::value) {
    return value ? dict_value(*value) : nlohmann::json(nullptr);
  } else if constexpr (ValuedEnum<T>) {
    return std::string(enum_value(value));
  } else if constexpr (Serializable<T>) {
    return value.to_dict();
  } else if constexpr (detail::is_text_map<T>::value) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : value) out[k] = dict_value(v);
    return out;
  } else if constexpr (detail::is_sequence<T>::value) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : value) out.push_back(dict_value(e));
    return out;
  } else {
    return nlohmann::json(value);
  }
}

// ---- ZelType ---------------------------------------------------------------------------

// The kind of a parameter; the values are Parameter Store's type names. StringList has no
// member: such parameters are not managed here.
enum class ZelType { SECURE_STRING, STRING };

std::string_view enum_value(ZelType type);
// The member whose value is `text`, or nothing ("StringList" included).
std::optional<ZelType> parse_zel_type(std::string_view text);

// ---- Zel -------------------------------------------------------------------------------

struct Zel {
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::optional<std::string> description;
  std::optional<ZelType> type;
  std::optional<std::string> kms_key_id;
  std::optional<std::string> version;  // decimal text
  std::optional<std::string> user;     // ARN of whoever wrote this version
  std::optional<bool> is_repl_source;
  std::optional<bool> is_repl_dest;
  std::optional<bool> is_latest_version;
  // Parameter Store's storage tier of this version: Standard, Advanced or Intelligent-Tiering.
  std::optional<std::string> tier;

  // Builds from a JSON object keyed by field names or Parameter Store keys (Name, Value,
  // Description, Type, KeyId, Version, LastModifiedUser, Tier); when both spellings are given the
  // Parameter Store key wins. Other keys are ignored. A field given as the text "null" is
  // absent. Throws ZelkoValidationError when the input contains a name or value that is
  // empty, null or "null" ("Parameter cannot be empty."), when Type is not a ZelType value,
  // or when a field has the wrong JSON type.
  static Zel from_map(const nlohmann::json& map);

  // The name or the value is absent: there is no parameter behind this record.
  bool is_missing() const { return !name || !value; }

  nlohmann::json to_dict() const;

  friend bool operator==(const Zel&, const Zel&) = default;
};

inline constexpr const char* PARAMETER_EMPTY_MESSAGE = "Parameter cannot be empty.";

}  // namespace zelko
