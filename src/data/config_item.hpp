#pragma once
// One item of the name cache table "zelko-config-cache": a parameter's name, whether it
// exists, and when it last changed. The back end keeps one item per parameter so that the
// full name list need not be fetched from Parameter Store.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "aws/attribute_value.hpp"

namespace zelko {

enum class ConfigState { DELETED = 0, ACTIVE = 1 };

// The member's name, as the table's "state" holds it.
std::string_view config_state_name(ConfigState state);
// The member of that name, or nothing.
std::optional<ConfigState> parse_config_state(std::string_view name);

struct ConfigItem {
  std::string name;
  ConfigState state = ConfigState::ACTIVE;
  long long last_updated = 0;  // ms since the epoch

  // From "parameter_name", "state" and "last_updated" (fraction dropped). A state other
  // than "ACTIVE" or "DELETED" fails with ValueError.
  static ConfigItem from_item(const aws::Item& item);

  friend bool operator==(const ConfigItem&, const ConfigItem&) = default;
  // Items order by the time of their last change.
  friend bool operator<(const ConfigItem& a, const ConfigItem& b) { return a.last_updated < b.last_updated; }
};

}  // namespace zelko

template <>
struct std::hash<zelko::ConfigItem> {
  std::size_t operator()(const zelko::ConfigItem& item) const;
};
