/*
 * Holds one DynamoDB attribute value as a type tag plus the member that fits it, and converts it
 * to and from the typed wire JSON and ordinary JSON. The factory functions validate numbers and
 * sets and set tag and member together; the accessors check the tag before returning the member.
 * Numbers stay as decimal text, so no precision is lost until a caller asks for an integer or
 * plain JSON. Comparison and integer conversion first reduce that text to a canonical form. Both
 * conversions recurse through maps and lists, and the item functions at the end apply them to each
 * attribute of an item.
 */
#include "aws/attribute_value.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"

namespace zelko::aws {

namespace {

// The Base64 functions work on strings, so binary values are copied across byte for byte in both
// directions.
std::string bytes_to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes string_to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

template <typename T>
void require_set(const std::vector<T>& v, const char* what) {
  // The emptiness check comes first because an empty vector would pass the duplicate test, with
  // both sizes zero.
  if (v.empty()) throw AwsValidationError(std::string("An ") + what + " may not be empty");
  // A set drops repeats, so a smaller size reveals them: "a", "b", "a" gives three items against
  // two.
  std::set<T> seen(v.begin(), v.end());
  if (seen.size() != v.size()) throw AwsValidationError(std::string("An ") + what + " may not contain duplicates");
}

// Canonical digits of a number, for comparing "1.0" with "1" and "10e-1".
struct Decimal {
  // Stays false for zero, so "-0" and "0" have the same canonical form.
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; empty for zero
  long long exponent = 0;  // value = 0.digits * 10^exponent
};

// Expects text that is_dynamodb_number accepted; characters are not checked again here. It gathers
// the digits without the point, remembers where the point stood, then strips zeros at both ends
// and corrects the exponent.
Decimal canonical(std::string_view t) {
  Decimal d;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) d.negative = t[i++] == '-';
  std::string all;
  // Minus one marks that no point has been seen; the point then belongs after the last digit, as
  // in "12".
  long long point = -1;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      point = static_cast<long long>(all.size());
    } else {
      all.push_back(t[i]);
    }
  }
  if (point < 0) point = static_cast<long long>(all.size());
  long long exp = 0;
  // Skips the 'e' itself. The number check allows at most six exponent digits, so this conversion
  // cannot overflow.
  if (i < t.size()) exp = std::stoll(std::string(t.substr(i + 1)));
  const auto first = all.find_first_not_of('0');
  // Only zeros were found. Returning a fresh value drops any sign and exponent, so "-0.00e5" is
  // plain zero.
  if (first == std::string::npos) return Decimal{};
  const auto last = all.find_last_not_of('0');
  d.digits = all.substr(first, last - first + 1);
  // Each stripped leading zero moves the point one place. "0.05" gathers "005" with the point at 1
  // and the first non-zero digit at 2, giving digits "5" and exponent -1, that is 0.5 * 10^-1.
  // Stripped trailing zeros need no correction, since the digits are read as a fraction.
  d.exponent = point - static_cast<long long>(first) + exp;
  return d;
}

// Compares exactly, without floating point: "1.0" and "10e-1" both reduce to digits "1" and
// exponent 1.
bool same_number(const std::string& a, const std::string& b) {
  const Decimal x = canonical(a);
  const Decimal y = canonical(b);
  if (x.digits.empty() && y.digits.empty()) return true;
  return x.negative == y.negative && x.digits == y.digits && x.exponent == y.exponent;
}

}  // namespace

// The names double as the type keys of the wire format, so NUL has to give "NULL".
const char* type_name(AttributeValue::Type t) {
  switch (t) {
    case AttributeValue::Type::S: return "S";
    case AttributeValue::Type::N: return "N";
    case AttributeValue::Type::B: return "B";
    case AttributeValue::Type::BOOL: return "BOOL";
    case AttributeValue::Type::NUL: return "NULL";
    case AttributeValue::Type::M: return "M";
    case AttributeValue::Type::L: return "L";
    case AttributeValue::Type::SS: return "SS";
    case AttributeValue::Type::NS: return "NS";
    case AttributeValue::Type::BS: return "BS";
  }
  // Reached only by a value outside the enumerators, for instance one made by a cast.
  return "?";
}

// Accepts an optional sign, digits with an optional point, and an optional exponent, with nothing
// before or after. At least one digit is needed, on either side of the point, so "5." and ".5"
// pass while "." does not.
bool is_dynamodb_number(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  std::size_t significant = 0;
  bool leading = true;
  std::size_t trailing_zeros = 0;
  // Counts digits from the first non-zero one and tracks the current run of zeros at the end, so
  // zeros that only set the scale use up no precision. "0.00120" counts three digits with one
  // trailing zero, leaving two significant.
  const auto digit = [&](char c) {
    if (leading && c == '0') return;
    leading = false;
    ++significant;
    trailing_zeros = c == '0' ? trailing_zeros + 1 : 0;
  };
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    digit(t[i++]);
    ++int_digits;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      digit(t[i++]);
      ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    // The exponent needs one to six digits; the upper limit keeps it within what canonical can
    // convert.
    if (i == start || i - start > 6) return false;
  }
  // Stopping short of the end means a stray character was met. The subtraction cannot wrap,
  // because trailing zeros are counted among the significant digits. "1" followed by fifty zeros
  // passes with one significant digit.
  return i == t.size() && significant - trailing_zeros <= 38;
}

AttributeValue::AttributeValue() = default;

AttributeValue AttributeValue::string(std::string s) {
  AttributeValue v;
  v.type_ = Type::S;
  v.text_ = std::move(s);
  return v;
}

// Keeps the text exactly as given, so "1.0" goes out as "1.0" although it compares equal to "1".
AttributeValue AttributeValue::number(std::string decimal) {
  if (!is_dynamodb_number(decimal)) throw AwsValidationError("Not a DynamoDB number: \"" + decimal + "\"");
  AttributeValue v;
  v.type_ = Type::N;
  v.text_ = std::move(decimal);
  return v;
}

AttributeValue AttributeValue::number(std::int64_t n) { return number(std::to_string(n)); }

AttributeValue AttributeValue::binary(Bytes b) {
  AttributeValue v;
  v.type_ = Type::B;
  v.bytes_ = std::move(b);
  return v;
}

AttributeValue AttributeValue::boolean(bool b) {
  AttributeValue v;
  v.type_ = Type::BOOL;
  v.flag_ = b;
  return v;
}

// Relies on a default-constructed value having type NUL.
AttributeValue AttributeValue::null() { return AttributeValue(); }

AttributeValue AttributeValue::map(Map m) {
  AttributeValue v;
  v.type_ = Type::M;
  // The map is held through a shared pointer to const, so its entries cannot be altered through
  // it. The pointer is set together with the type M, which lets as_map dereference it after
  // checking the type alone.
  v.map_ = std::make_shared<const Map>(std::move(m));
  return v;
}

AttributeValue AttributeValue::list(List l) {
  AttributeValue v;
  v.type_ = Type::L;
  v.list_ = std::move(l);
  return v;
}

AttributeValue AttributeValue::string_set(std::vector<std::string> ss) {
  require_set(ss, "SS (string set)");
  AttributeValue v;
  v.type_ = Type::SS;
  v.strings_ = std::move(ss);
  return v;
}

AttributeValue AttributeValue::number_set(std::vector<std::string> ns) {
  // The syntax check runs before the set check, so a malformed number is reported as such even if
  // it also appears twice.
  for (const auto& n : ns) {
    if (!is_dynamodb_number(n)) throw AwsValidationError("Not a DynamoDB number: \"" + n + "\"");
  }
  require_set(ns, "NS (number set)");
  AttributeValue v;
  v.type_ = Type::NS;
  // Number sets share `strings_` with string sets; only the type tells them apart, so code reading
  // that member must look at the type first.
  v.strings_ = std::move(ns);
  return v;
}

AttributeValue AttributeValue::binary_set(std::vector<Bytes> bs) {
  require_set(bs, "BS (binary set)");
  AttributeValue v;
  v.type_ = Type::BS;
  v.byte_sets_ = std::move(bs);
  return v;
}

namespace {
// Asking for the wrong type is a std::invalid_argument, distinct from the AwsValidationError
// raised for unacceptable content. Being noreturn, it lets each accessor go straight on to its
// return.
[[noreturn]] void wrong_type(AttributeValue::Type have, const char* want) {
  throw std::invalid_argument(std::string("attribute value is ") + type_name(have) + ", not " + want);
}
}  // namespace

// Returns a reference into this object, as the accessors below do except as_bool, so the result
// must not outlive the value.
const std::string& AttributeValue::as_string() const {
  if (type_ != Type::S) wrong_type(type_, "S");
  return text_;
}
const std::string& AttributeValue::as_number() const {
  if (type_ != Type::N) wrong_type(type_, "N");
  return text_;
}
const Bytes& AttributeValue::as_binary() const {
  if (type_ != Type::B) wrong_type(type_, "B");
  return bytes_;
}
bool AttributeValue::as_bool() const {
  if (type_ != Type::BOOL) wrong_type(type_, "BOOL");
  return flag_;
}
const AttributeValue::Map& AttributeValue::as_map() const {
  if (type_ != Type::M) wrong_type(type_, "M");
  return *map_;
}
const AttributeValue::List& AttributeValue::as_list() const {
  if (type_ != Type::L) wrong_type(type_, "L");
  return list_;
}
const std::vector<std::string>& AttributeValue::as_string_set() const {
  if (type_ != Type::SS) wrong_type(type_, "SS");
  return strings_;
}
const std::vector<std::string>& AttributeValue::as_number_set() const {
  if (type_ != Type::NS) wrong_type(type_, "NS");
  return strings_;
}
const std::vector<Bytes>& AttributeValue::as_binary_set() const {
  if (type_ != Type::BS) wrong_type(type_, "BS");
  return byte_sets_;
}

// Drops any fraction, rounding toward zero: "12.75" gives 12 and "-0.9" gives 0. A value outside
// the 64-bit range throws std::out_of_range, which to_plain relies on to try a wider type.
std::int64_t AttributeValue::as_int64() const {
  const Decimal d = canonical(as_number());
  // An exponent of zero or less means the magnitude is below one, as with "0.5", which is 0.5 *
  // 10^0.
  if (d.digits.empty() || d.exponent <= 0) return 0;
  // The exponent is the count of digits before the point, and the largest 64-bit values have 19.
  // Checking this first also keeps the zero padding below short for something like "1e999999".
  if (d.exponent > 19) throw std::out_of_range("number does not fit 64 bits: " + text_);
  // Takes the digits before the point, then restores zeros that canonical stripped. "1200" has
  // digits "12" and exponent 4, so "12" is padded by two zeros; "12.75" has digits "1275" and
  // exponent 2, so only "12" is kept.
  std::string whole = d.digits.substr(0, std::min<std::size_t>(d.digits.size(), static_cast<std::size_t>(d.exponent)));
  whole.append(static_cast<std::size_t>(d.exponent) - whole.size(), '0');
  // Accumulate negatively so that INT64_MIN is representable.
  std::int64_t v = 0;
  for (char c : whole) {
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With v at -922337203685477580,
    // the digit 8 gives a limit equal to v and lands exactly on INT64_MIN; the digit 9 gives a
    // limit one higher, so it throws.
    if (v < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
      throw std::out_of_range("number does not fit 64 bits: " + text_);
    }
    v = v * 10 - digit;
  }
  if (!d.negative) {
    // INT64_MIN has no positive counterpart, so +9223372036854775808 must be refused before the
    // negation.
    if (v == std::numeric_limits<std::int64_t>::min()) throw std::out_of_range("number does not fit 64 bits: " + text_);
    v = -v;
  }
  return v;
}

// Yields an object with a single type key. Numbers travel as text, which keeps digits a JSON
// number might lose, and binary data travels as Base64.
nlohmann::json AttributeValue::to_wire() const {
  using nlohmann::json;
  switch (type_) {
    case Type::S: return json{{"S", text_}};
    case Type::N: return json{{"N", text_}};
    case Type::B: return json{{"B", base64_encode(bytes_to_string(bytes_))}};
    case Type::BOOL: return json{{"BOOL", flag_}};
    case Type::NUL: return json{{"NULL", true}};
    case Type::M: {
      json m = json::object();
      for (const auto& [k, v] : *map_) m[k] = v.to_wire();
      return json{{"M", m}};
    }
    case Type::L: {
      json l = json::array();
      for (const auto& v : list_) l.push_back(v.to_wire());
      return json{{"L", l}};
    }
    case Type::SS: return json{{"SS", strings_}};
    case Type::NS: return json{{"NS", strings_}};
    case Type::BS: {
      json l = json::array();
      for (const auto& b : byte_sets_) l.push_back(base64_encode(bytes_to_string(b)));
      return json{{"BS", l}};
    }
  }
  return json{{"NULL", true}};
}

// Reverses to_wire through the factory functions, so data from the wire meets the same number and
// set checks as values built in code.
AttributeValue AttributeValue::from_wire(const nlohmann::json& j) {
  if (!j.is_object() || j.size() != 1) throw std::invalid_argument("an attribute value has exactly one type key");
  const auto first = j.begin();
  const std::string key = first.key();
  const nlohmann::json& v = first.value();
  // Both helpers name the type key in their errors, so a failure shows which kind of value was
  // malformed.
  const auto text = [&v, &key]() -> std::string {
    if (!v.is_string()) throw std::invalid_argument(key + " must hold text");
    return v.get<std::string>();
  };
  const auto text_list = [&v, &key]() {
    if (!v.is_array()) throw std::invalid_argument(key + " must hold a list");
    std::vector<std::string> out;
    for (const auto& e : v) {
      if (!e.is_string()) throw std::invalid_argument(key + " must hold text items");
      out.push_back(e.get<std::string>());
    }
    return out;
  };
  try {
    if (key == "S") return string(text());
    if (key == "N") return number(text());
    if (key == "B") return binary(string_to_bytes(base64_decode(text())));
    if (key == "BOOL") {
      if (!v.is_boolean()) throw std::invalid_argument("BOOL must hold a boolean");
      return boolean(v.get<bool>());
    }
    if (key == "NULL") return null();
    if (key == "M") {
      if (!v.is_object()) throw std::invalid_argument("M must hold an object");
      Map m;
      // Recurses for each member, so one bad value at any depth rejects the whole map.
      for (const auto& [k, e] : v.items()) m.emplace(k, from_wire(e));
      return map(std::move(m));
    }
    if (key == "L") {
      if (!v.is_array()) throw std::invalid_argument("L must hold a list");
      List l;
      for (const auto& e : v) l.push_back(from_wire(e));
      return list(std::move(l));
    }
    if (key == "SS") return string_set(text_list());
    if (key == "NS") return number_set(text_list());
    if (key == "BS") {
      std::vector<Bytes> bs;
      for (const auto& t : text_list()) bs.push_back(string_to_bytes(base64_decode(t)));
      return binary_set(std::move(bs));
    }
  } catch (const AwsValidationError& e) {
    // Content refused by a factory, such as an empty set, is reported with the same exception type
    // as a malformed shape, so callers need not tell the two apart.
    throw std::invalid_argument(e.what());
  }
  throw std::invalid_argument("unknown attribute value type " + key);
}

// Drops the type keys, so the result does not always convert back to the same value: string and
// number sets become arrays, which from_plain reads as lists.
nlohmann::json AttributeValue::to_plain() const {
  using nlohmann::json;
  // Picks the narrowest fit in order: signed 64-bit, unsigned 64-bit, then double. Only the last
  // can lose digits.
  const auto plain_number = [](const std::string& n) -> json {
    const Decimal d = canonical(n);
    // A number is whole when its point falls at or after its last non-zero digit. "1.0" (exponent
    // 1, one digit) qualifies and becomes the integer 1; "1.5" (exponent 1, two digits) does not.
    const bool whole = d.digits.empty() || d.exponent >= static_cast<long long>(d.digits.size());
    if (whole) {
      try {
        AttributeValue tmp = number(n);
        return json(tmp.as_int64());
      } catch (const std::out_of_range&) {
        // Twenty is the digit count of the largest unsigned 64-bit value, so longer numbers go
        // straight to double.
        if (!d.negative && d.exponent <= 20) {
          // Up to 2^64 - 1 still fits unsigned.
          std::string whole_digits = d.digits;
          whole_digits.append(static_cast<std::size_t>(d.exponent) - d.digits.size(), '0');
          // Fewer than 20 digits always fit. At exactly 20 both strings have the same length, so
          // comparing them as text orders them as numbers.
          if (whole_digits.size() < 20 || whole_digits <= "18446744073709551615") {
            return json(std::stoull(whole_digits));
          }
        }
      }
    }
    // Takes fractions such as "0.1" and whole numbers beyond both integer ranges, such as "1e30".
    return json(std::stod(n));
  };
  switch (type_) {
    case Type::S: return json(text_);
    case Type::N: return plain_number(text_);
    case Type::B: return json::binary(bytes_);
    case Type::BOOL: return json(flag_);
    case Type::NUL: return json(nullptr);
    case Type::M: {
      json m = json::object();
      for (const auto& [k, v] : *map_) m[k] = v.to_plain();
      return m;
    }
    case Type::L: {
      json l = json::array();
      for (const auto& v : list_) l.push_back(v.to_plain());
      return l;
    }
    case Type::SS: return json(strings_);
    case Type::NS: {
      json l = json::array();
      for (const auto& n : strings_) l.push_back(plain_number(n));
      return l;
    }
    case Type::BS: {
      json l = json::array();
      for (const auto& b : byte_sets_) l.push_back(json::binary(b));
      return l;
    }
  }
  return json(nullptr);
}

// Arrays always become lists, never sets, because plain JSON has nothing to mark a set.
AttributeValue AttributeValue::from_plain(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::string: return string(j.get<std::string>());
    case nlohmann::json::value_t::number_integer: return number(std::to_string(j.get<std::int64_t>()));
    // Kept apart from the signed case because values above INT64_MAX would not survive a
    // conversion to std::int64_t.
    case nlohmann::json::value_t::number_unsigned: return number(std::to_string(j.get<std::uint64_t>()));
    case nlohmann::json::value_t::number_float: {
      const double d = j.get<double>();
      // The check has to precede dump(), which writes NaN and infinity as "null".
      if (!std::isfinite(d)) throw AwsValidationError("DynamoDB numbers must be finite");
      // nlohmann prints the shortest text that reads back as the same double.
      return number(j.dump());
    }
    case nlohmann::json::value_t::boolean: return boolean(j.get<bool>());
    case nlohmann::json::value_t::null: return null();
    case nlohmann::json::value_t::object: {
      Map m;
      for (const auto& [k, v] : j.items()) m.emplace(k, from_plain(v));
      return map(std::move(m));
    }
    case nlohmann::json::value_t::array: {
      List l;
      for (const auto& v : j) l.push_back(from_plain(v));
      return list(std::move(l));
    }
    case nlohmann::json::value_t::binary: {
      const auto& b = j.get_binary();
      return binary(Bytes(b.begin(), b.end()));
    }
    // Leaves the switch for the exception below, as there is no value to convert.
    case nlohmann::json::value_t::discarded: break;
  }
  throw AwsValidationError("cannot store this JSON value in DynamoDB");
}

// Compares by meaning rather than by stored text: numbers by value, and sets without regard to
// order. Values of different types are never equal, so the string "1" differs from the number 1.
bool AttributeValue::operator==(const AttributeValue& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::S: return text_ == o.text_;
    case Type::N: return same_number(text_, o.text_);
    case Type::B: return bytes_ == o.bytes_;
    case Type::BOOL: return flag_ == o.flag_;
    case Type::NUL: return true;
    // Compares the maps themselves, not the pointers, so two maps built separately can be equal.
    case Type::M: return *map_ == *o.map_;
    case Type::L: return list_ == o.list_;
    case Type::SS: return std::set<std::string>(strings_.begin(), strings_.end()) ==
                          std::set<std::string>(o.strings_.begin(), o.strings_.end());
    case Type::NS: {
      if (strings_.size() != o.strings_.size()) return false;
      for (const auto& a : strings_) {
        bool found = false;
        // Searches by value, since sorting the texts would not pair "1" with "1.0". The cost grows
        // with the product of the two sizes.
        for (const auto& b : o.strings_) found = found || same_number(a, b);
        if (!found) return false;
      }
      return true;
    }
    case Type::BS: return std::set<Bytes>(byte_sets_.begin(), byte_sets_.end()) ==
                          std::set<Bytes>(o.byte_sets_.begin(), o.byte_sets_.end());
  }
  return false;
}

nlohmann::json item_to_wire(const Item& item) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, v] : item) j[k] = v.to_wire();
  return j;
}

Item item_from_wire(const nlohmann::json& j) {
  // Raises the exception type that from_wire uses, while item_from_plain raises the one from_plain
  // uses, so each direction fails the same way at the top level as inside a value.
  if (!j.is_object()) throw std::invalid_argument("an item is a JSON object");
  Item item;
  for (const auto& [k, v] : j.items()) item.emplace(k, AttributeValue::from_wire(v));
  return item;
}

// Shares to_plain's losses, so an item meant to be read back unchanged should go through
// item_to_wire.
nlohmann::json item_to_plain(const Item& item) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, v] : item) j[k] = v.to_plain();
  return j;
}

Item item_from_plain(const nlohmann::json& j) {
  if (!j.is_object()) throw AwsValidationError("an item is a JSON object");
  Item item;
  for (const auto& [k, v] : j.items()) item.emplace(k, AttributeValue::from_plain(v));
  return item;
}

}  // namespace zelko::aws
