#pragma once
// DynamoDB's typed values. Numbers are kept as the exact decimal text DynamoDB sends (up to
// 38 significant digits), never as a double, so "12345678901234567890.123" survives a round
// trip unchanged. Two representations:
//
//   wire   {"S": "x"}, {"N": "1.5"}, {"B": "<base64>"}, {"BOOL": true}, {"NULL": true},
//          {"M": {...}}, {"L": [...]}, {"SS": [...]}, {"NS": [...]}, {"BS": [...]}
//   plain  ordinary JSON: text, numbers, booleans, null, objects, arrays, and
//          nlohmann binary values for B. Sets become arrays. Numbers become JSON integers
//          when they are whole and fit 64 bits, otherwise JSON doubles (which may round:
//          read the exact text with as_number() where that matters).

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zelko::aws {

using Bytes = std::vector<std::uint8_t>;

class AttributeValue {
 public:
  enum class Type { S, N, B, BOOL, NUL, M, L, SS, NS, BS };
  using Map = std::map<std::string, AttributeValue>;
  using List = std::vector<AttributeValue>;

  AttributeValue();  // NULL

  static AttributeValue string(std::string s);
  // Fails with AwsValidationError unless `decimal` is a DynamoDB number.
  static AttributeValue number(std::string decimal);
  static AttributeValue number(std::int64_t n);
  static AttributeValue binary(Bytes b);
  static AttributeValue boolean(bool b);
  static AttributeValue null();
  static AttributeValue map(Map m);
  static AttributeValue list(List l);
  // Sets must be non-empty and hold no duplicates (AwsValidationError otherwise).
  static AttributeValue string_set(std::vector<std::string> ss);
  static AttributeValue number_set(std::vector<std::string> ns);
  static AttributeValue binary_set(std::vector<Bytes> bs);

  Type type() const { return type_; }
  // Accessors throw std::invalid_argument when the value has another type.
  const std::string& as_string() const;
  const std::string& as_number() const;  // the exact decimal text
  // The number as an integer, the fraction dropped toward zero; std::out_of_range when it
  // does not fit.
  std::int64_t as_int64() const;
  const Bytes& as_binary() const;
  bool as_bool() const;
  const Map& as_map() const;
  const List& as_list() const;
  const std::vector<std::string>& as_string_set() const;
  const std::vector<std::string>& as_number_set() const;
  const std::vector<Bytes>& as_binary_set() const;

  nlohmann::json to_wire() const;
  // Fails with std::invalid_argument for anything that is not exactly one typed value.
  static AttributeValue from_wire(const nlohmann::json& j);

  nlohmann::json to_plain() const;
  // Text -> S, numbers -> N, booleans -> BOOL, null -> NULL, objects -> M, arrays -> L,
  // binary -> B. Non-finite numbers fail with AwsValidationError.
  static AttributeValue from_plain(const nlohmann::json& j);

  bool operator==(const AttributeValue& other) const;

 private:
  Type type_ = Type::NUL;
  std::string text_;                   // S, N
  Bytes bytes_;                        // B
  bool flag_ = false;                  // BOOL
  std::shared_ptr<const Map> map_;     // M (shared: values are immutable once built)
  List list_;                          // L
  std::vector<std::string> strings_;   // SS, NS
  std::vector<Bytes> byte_sets_;       // BS
};

using Item = std::map<std::string, AttributeValue>;

const char* type_name(AttributeValue::Type t);

// A DynamoDB number: [+-] digits [. digits] [e|E [+-] digits], at most 38 significant digits.
bool is_dynamodb_number(std::string_view text);

nlohmann::json item_to_wire(const Item& item);
Item item_from_wire(const nlohmann::json& j);
nlohmann::json item_to_plain(const Item& item);
Item item_from_plain(const nlohmann::json& j);  // j must be an object

}  // namespace zelko::aws
