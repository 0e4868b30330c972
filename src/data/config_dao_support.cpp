/*
 * Reads typed attributes out of a DynamoDB item and orders DynamoDB numbers by their decimal text.
 * Each typed reader looks the attribute up, checks its type and then converts it; the optional
 * readers give nothing when it is absent, and the required ones build on them and throw ValueError
 * instead. The comparison brings both numbers to one normal form first, so that different
 * spellings of a value compare equal without rounding through a binary floating type.
 */
#include "data/config_dao_support.hpp"

#include "util/value_error.hpp"

namespace zelko::item_attr {

namespace {

// A stored NUL counts as absent, so the optional readers give nothing for it and the required ones
// report it as lacking. The pointer refers into `item` and is good only while that entry lives.
const aws::AttributeValue* find(const aws::Item& item, const std::string& name) {
  auto it = item.find(name);
  if (it == item.end() || it->second.type() == aws::AttributeValue::Type::NUL) return nullptr;
  return &it->second;
}

const aws::AttributeValue& expect(const aws::AttributeValue& v, aws::AttributeValue::Type type,
                                  const std::string& name) {
  if (v.type() != type) {
    throw ValueError("Table item attribute \"" + name + "\" is of type " + aws::type_name(v.type()) + ", expected " +
                     aws::type_name(type) + ".");
  }
  return v;
}

[[noreturn]] void missing(const std::string& name) { throw ValueError("Table item lacks \"" + name + "\"."); }

}  // namespace

std::optional<std::string> text(const aws::Item& item, const std::string& name) {
  const auto* v = find(item, name);
  if (v == nullptr) return std::nullopt;
  return expect(*v, aws::AttributeValue::Type::S, name).as_string();
}

std::string required_text(const aws::Item& item, const std::string& name) {
  auto v = text(item, name);
  if (!v) missing(name);
  return std::move(*v);
}

std::optional<long long> integer(const aws::Item& item, const std::string& name) {
  const auto* v = find(item, name);
  if (v == nullptr) return std::nullopt;
  return static_cast<long long>(expect(*v, aws::AttributeValue::Type::N, name).as_int64());
}

long long required_integer(const aws::Item& item, const std::string& name) {
  auto v = integer(item, name);
  if (!v) missing(name);
  return *v;
}

// Keeps the number as its text, unlike `integer`, so digits that a 64-bit integer cannot hold are
// not lost.
std::optional<std::string> number_text(const aws::Item& item, const std::string& name) {
  const auto* v = find(item, name);
  if (v == nullptr) return std::nullopt;
  return expect(*v, aws::AttributeValue::Type::N, name).as_number();
}

std::string required_number_text(const aws::Item& item, const std::string& name) {
  auto v = number_text(item, name);
  if (!v) missing(name);
  return std::move(*v);
}

}  // namespace zelko::item_attr

namespace zelko {

namespace {

// A number as sign, significant digits (no leading or trailing zeros) and the position of
// the decimal point relative to the first significant digit: value = 0.<digits> x 10^point.
struct Normalized {
  int sign = 0;  // -1, 0 (zero) or +1
  std::string digits;
  long long point = 0;
};

// The whole text must be a number: an empty string, "." or "1e" throws ValueError.
Normalized normalize(std::string_view text) {
  const std::string original(text);
  auto fail = [&original]() -> Normalized { throw ValueError("Not a DynamoDB number: " + original); };
  Normalized n;
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string all;  // every mantissa digit
  long long int_digits = 0;
  bool any = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    all += text[i++];
    ++int_digits;
    any = true;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      all += text[i++];
      any = true;
    }
  }
  if (!any) return fail();
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    if (i == text.size()) return fail();
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Stops accumulating at seven digits so that a long exponent cannot overflow, yet still
      // consumes the rest for the end-of-text check below.
      if (exponent < 1'000'000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return fail();
  const std::size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) return n;  // zero, whatever its sign
  const std::size_t last = all.find_last_not_of('0');
  n.sign = negative ? -1 : 1;
  n.digits = all.substr(first, last - first + 1);
  // For "0012.50e1", `all` is "001250", `int_digits` 4 and `first` 2, so the digits are "125" and
  // the point is 4 - 2 + 1 = 3: 0.125 x 10^3 = 125.
  n.point = int_digits - static_cast<long long>(first) + exponent;
  return n;
}

}  // namespace

int compare_decimal(std::string_view a, std::string_view b) {
  const Normalized x = normalize(a);
  const Normalized y = normalize(b);
  if (x.sign != y.sign) return x.sign < y.sign ? -1 : 1;
  if (x.sign == 0) return 0;
  int magnitude = 0;  // of |x| against |y|
  // The first digit is never zero, so a larger point alone means a larger magnitude.
  if (x.point != y.point) {
    magnitude = x.point < y.point ? -1 : 1;
  } else {
    const int c = x.digits.compare(y.digits);  // no trailing zeros, so a prefix is smaller
    magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // The sign turns the order round for negatives: -5 against -12 has points 1 and 2, magnitude -1,
  // and so gives 1.
  return x.sign * magnitude;
}

}  // namespace zelko
