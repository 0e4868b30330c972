/*
 * The checks add a message to one shared list instead of stopping at the first failure, and return
 * the validator so that calls can be chained. A chain must end in done(), which throws
 * AwsValidationError if the list holds anything; without that call the problems found go
 * unnoticed.
 */
#include "aws/validation.hpp"

namespace zelko::aws {

namespace {

// Length in characters, as the services count it (UTF-8 continuation bytes do not count).
std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes have the top bits 10: for é (C3 A9), C3 & C0 gives C0 and counts, A9 & C0
    // gives 80 and does not, so n is 1.
    if ((c & 0xC0U) != 0x80U) ++n;
  }
  return n;
}

}  // namespace

RequestValidator& RequestValidator::required(const char* field, const std::string& value, std::size_t min,
                                             std::size_t max) {
  // Returning here keeps an empty value from being reported twice, as missing and as too short.
  // With min 0 an empty string is accepted.
  if (value.empty() && min > 0) {
    problems_.push_back(std::string("Missing required parameter: \"") + field + "\"");
    return *this;
  }
  return length(field, value, min, max);
}

RequestValidator& RequestValidator::length(const char* field, const std::optional<std::string>& value,
                                           std::size_t min, std::size_t max) {
  // Absent is fine, but present and empty has length 0 and fails a min of 1.
  if (!value) return *this;
  const std::size_t n = characters(*value);
  if (n < min) {
    problems_.push_back(std::string("Invalid length for parameter ") + field + ", value: " + std::to_string(n) +
                        ", valid min length: " + std::to_string(min));
  } else if (max != std::string::npos && n > max) {
    problems_.push_back(std::string("Invalid length for parameter ") + field + ", value: " + std::to_string(n) +
                        ", valid max length: " + std::to_string(max));
  }
  return *this;
}

RequestValidator& RequestValidator::range(const char* field, const std::optional<long long>& value, long long min,
                                          long long max) {
  // Both bounds are inclusive: with 1 to 10, 10 passes and 11 is reported.
  if (!value) return *this;
  if (*value < min) {
    problems_.push_back(std::string("Invalid value for parameter ") + field + ", value: " + std::to_string(*value) +
                        ", valid min value: " + std::to_string(min));
  } else if (*value > max) {
    problems_.push_back(std::string("Invalid value for parameter ") + field + ", value: " + std::to_string(*value) +
                        ", valid max value: " + std::to_string(max));
  }
  return *this;
}

RequestValidator& RequestValidator::count(const char* field, std::size_t n, std::size_t min, std::size_t max) {
  if (n < min) {
    problems_.push_back(std::string("Invalid length for parameter ") + field + ", value: " + std::to_string(n) +
                        ", valid min length: " + std::to_string(min));
  } else if (n > max) {
    problems_.push_back(std::string("Invalid length for parameter ") + field + ", value: " + std::to_string(n) +
                        ", valid max length: " + std::to_string(max));
  }
  return *this;
}

RequestValidator& RequestValidator::check(bool ok, const std::string& problem) {
  if (!ok) problems_.push_back(problem);
  return *this;
}

// The list is not cleared, so a second call throws again.
void RequestValidator::done() const {
  if (problems_.empty()) return;
  std::string text = "Parameter validation failed:";
  for (const auto& p : problems_) text += "\n" + p;
  throw AwsValidationError(text);
}

}  // namespace zelko::aws
