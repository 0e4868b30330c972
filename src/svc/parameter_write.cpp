/*
 * Works out what a proposed parameter write would do before it is sent. current_parameter turns
 * the service's JSON entry into a ParameterState, and classify_write compares that with the
 * proposed state, using same_kms_key for secrets. The remaining functions supply the texts for
 * refusing a name, warning of an exposed secret and reporting an unchanged write.
 */
#include "svc/parameter_write.hpp"

#include "util/back_end_names.hpp"

namespace zelko {

namespace {

// A missing member and one that is not a string both read as "", so callers need no type checks of
// their own.
std::string text_member(const nlohmann::json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The part of a key reference that names the key itself: "arn:aws:kms:r:a:key/ID" -> "key/ID"
// -> "ID", "arn:...:alias/x" -> "alias/x"; an id or alias is kept as it is.
std::string key_core(const std::string& ref) {
  std::string core = ref;
  if (core.starts_with("arn:")) {
    // The "arn:" prefix guarantees that a colon is found.
    const auto colon = core.rfind(':');
    core = core.substr(colon + 1);
  }
  if (core.starts_with("key/")) core.erase(0, 4);
  return core;
}

}  // namespace

std::optional<ParameterState> current_parameter(const SsmDao& ssm, const std::string& name) {
  const auto [entry, latest] = ssm.get_parameter_details(name);
  if (!latest || !entry.is_object() || !entry.contains("Value")) return std::nullopt;
  ParameterState state{text_member(entry, "Value"), text_member(entry, "Description"), text_member(entry, "Type"),
                       std::nullopt};
  // An entry without a type counts as a plain String, so that classify_write has a type to
  // compare.
  if (state.type.empty()) state.type = "String";
  if (state.type == "SecureString") {
    const std::string key = text_member(entry, "KeyId");
    // An empty key id is left absent, because same_kms_key treats absent and present as different.
    if (!key.empty()) state.key_id = key;
  }
  return state;
}

bool same_kms_key(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Two absent keys count as equal; one absent key never equals a given one.
  if (!a || !b) return a.has_value() == b.has_value();
  return key_core(*a) == key_core(*b);
}

WriteChange classify_write(const std::optional<ParameterState>& current, const ParameterState& proposed) {
  if (!current) return WriteChange::create;
  const bool was_secret = current->type == "SecureString";
  const bool is_secret = proposed.type == "SecureString";
  // This test precedes the comparison of values, so turning a SecureString into a String is
  // reported as exposure even when the value stays the same.
  if (was_secret && !is_secret) return WriteChange::exposes_secret;
  // Keys matter only when the result is a SecureString. Going from String to SecureString with the
  // same value differs in type and is therefore an update, not `none`.
  const bool same_protection = current->type == proposed.type && (!is_secret || same_kms_key(current->key_id,
                                                                                            proposed.key_id));
  if (same_protection && current->value == proposed.value && current->description == proposed.description) {
    return WriteChange::none;
  }
  return WriteChange::update;
}

std::optional<std::string> refuse_parameter_name(std::string_view name) {
  if (!is_back_end_name(name)) return std::nullopt;
  return std::string(name) + " lies in " + std::string(BACK_END_ROOT) +
         ", the namespace Zelko Cloud keeps for itself: only Zelko Cloud writes there. Choose a name outside " +
         std::string(BACK_END_ROOT) + ".";
}

std::string secret_exposure_warning(const std::string& name) {
  return name + " is a SecureString. Storing it as a String writes its value in the clear: Parameter Store keeps "
                "it in the parameter's history and the audit table records it, for good, even if it is made a "
                "secret again later.";
}

std::string unchanged_write_notice(const std::string& name) {
  return name + " already holds this value, description, type and key: nothing was written (no new version).";
}

}  // namespace zelko
