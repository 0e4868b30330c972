#pragma once
// Checks a request against the service's published constraints before it is sent, so that
// a malformed call fails at once with every problem listed, instead of after a round trip.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "aws/errors.hpp"

namespace zelko::aws {

// Longest parameter name Parameter Store accepts.
inline constexpr std::size_t PARAMETER_NAME_MAX = 2048;

class RequestValidator {
 public:
  // Present and at least `min` (at most `max`) characters long.
  RequestValidator& required(const char* field, const std::string& value, std::size_t min = 1,
                             std::size_t max = std::string::npos);
  // Checked only when present.
  RequestValidator& length(const char* field, const std::optional<std::string>& value, std::size_t min,
                           std::size_t max = std::string::npos);
  RequestValidator& range(const char* field, const std::optional<long long>& value, long long min, long long max);
  RequestValidator& count(const char* field, std::size_t n, std::size_t min, std::size_t max);
  RequestValidator& check(bool ok, const std::string& problem);

  // AwsValidationError listing every problem found.
  void done() const;

 private:
  std::vector<std::string> problems_;
};

}  // namespace zelko::aws
