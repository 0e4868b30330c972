#include "data/usage_log.hpp"

#include "data/config_dao_support.hpp"

namespace zelko {

UsageLog UsageLog::empty(const std::string& name) {
  UsageLog log;
  log.parameter_name = name;
  log.last_updated = 0;
  log.user = "N/A";
  log.action = "None";
  return log;
}

UsageLog UsageLog::from_item(const aws::Item& item) {
  UsageLog log;
  log.parameter_name = item_attr::required_text(item, "parameter_name");
  log.last_updated = item_attr::required_integer(item, "last_updated");
  // Not a key of the table: an item without it is still a read, of an unknown reader.
  log.user = item_attr::text(item, "user").value_or("");
  return log;
}

}  // namespace zelko

std::size_t std::hash<zelko::UsageLog>::operator()(const zelko::UsageLog& log) const {
  return std::hash<std::string>{}(log.parameter_name + "-" + std::to_string(log.last_updated) + "-" + log.user);
}
