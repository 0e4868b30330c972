#pragma once
// One recorded read of a parameter, from the usage tracker table
// "zelko-config-usage-tracker". The table records reads only, so every log's action is
// "GetParameter"; the placeholder of a parameter never read says "None".

#include <compare>
#include <cstddef>
#include <functional>
#include <string>

#include "aws/attribute_value.hpp"

namespace zelko {

struct UsageLog {
  static constexpr const char* GET_ACTION = "GetParameter";

  std::string parameter_name;
  long long last_updated = 0;  // ms since the epoch
  std::string user;
  std::string action = GET_ACTION;

  // The placeholder for a parameter nobody has read: user "N/A", action "None", time 0.
  static UsageLog empty(const std::string& name);

  // From "parameter_name", "user" and "last_updated" (fraction dropped); ValueError when a
  // key attribute is missing, an empty user when the user is.
  static UsageLog from_item(const aws::Item& item);

  friend bool operator==(const UsageLog&, const UsageLog&) = default;
  // Logs order by the time of the read; against a plain number, that time is compared.
  friend std::strong_ordering operator<=>(const UsageLog& a, const UsageLog& b) {
    return a.last_updated <=> b.last_updated;
  }
  friend std::strong_ordering operator<=>(const UsageLog& a, long long millis) { return a.last_updated <=> millis; }
};

}  // namespace zelko

template <>
struct std::hash<zelko::UsageLog> {
  std::size_t operator()(const zelko::UsageLog& log) const;
};
