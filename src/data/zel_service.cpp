#include "data/zel_service.hpp"

#include "util/core_utils.hpp"

namespace zelko {

using nlohmann::json;

ZelService::ZelService(SsmDao dao) : dao_(std::move(dao)) {}

Zel ZelService::get(const std::string& name, long long version) const {
  auto [entry, latest] = dao_.get_parameter_details(name, version);
  Zel zel = Zel::from_map(entry);
  zel.is_latest_version = latest;
  return zel;
}

Zel ZelService::get_simple(const std::string& name) const {
  const auto value = dao_.get_parameter(name);
  // An absent value is given as null on purpose: building then refuses it, so a missing
  // parameter cannot pass for an empty one.
  json map{{"name", name}, {"value", value ? json(*value) : json(nullptr)}, {"is_latest_version", true}};
  return Zel::from_map(map);
}

void ZelService::save(const Zel& zel) const {
  CoreUtils::validate_set(zel.name, "Zel Name");
  CoreUtils::validate_set(zel.value, "Zel Value");
  std::optional<std::string> type;
  if (zel.type) type = std::string(enum_value(*zel.type));
  dao_.set_parameter(*zel.name, *zel.value, zel.description, type, zel.kms_key_id);
}

void ZelService::delete_(const Zel& zel) const {
  CoreUtils::validate_set(zel.name, "Zel Name");
  dao_.delete_parameter(*zel.name);
}

void ZelService::delete_(const std::string& name) const {
  CoreUtils::validate_set(name, "Zel Name");
  dao_.delete_parameter(name);
}

}  // namespace zelko
