/*
 * Turns an item of the cache table into a ConfigItem and hashes such records, with one pair of
 * functions mapping the state to its stored text and back.
 */
#include "data/config_item.hpp"

#include "data/config_dao_support.hpp"
#include "util/value_error.hpp"

namespace zelko {

std::string_view config_state_name(ConfigState state) {
  return state == ConfigState::ACTIVE ? "ACTIVE" : "DELETED";
}

// Case matters: "active" gives nothing.
std::optional<ConfigState> parse_config_state(std::string_view name) {
  if (name == "ACTIVE") return ConfigState::ACTIVE;
  if (name == "DELETED") return ConfigState::DELETED;
  return std::nullopt;
}

ConfigItem ConfigItem::from_item(const aws::Item& item) {
  ConfigItem c;
  c.name = item_attr::required_text(item, "parameter_name");
  const std::string state = item_attr::required_text(item, "state");
  const auto parsed = parse_config_state(state);
  if (!parsed) throw ValueError("Invalid state \"" + state + "\" of " + c.name + " in the name cache.");
  c.state = *parsed;
  c.last_updated = item_attr::required_integer(item, "last_updated");
  return c;
}

}  // namespace zelko

// Hashes the same three fields that equality compares, so equal items hash alike: "/app/a",
// deleted at 7, hashes the text "/app/a-DELETED-7".
std::size_t std::hash<zelko::ConfigItem>::operator()(const zelko::ConfigItem& item) const {
  return std::hash<std::string>{}(item.name + "-" + std::string(zelko::config_state_name(item.state)) + "-" +
                                  std::to_string(item.last_updated));
}
