/*
 * Builds the CLI's settings record for the unconfigured, sandbox and profile cases, and converts
 * it to and from JSON. The three factories start from one preset and then override what differs.
 * The two JSON functions must agree key by key, with small helpers for optional fields and for the
 * provider settings, whose kind is stored beside them. Reading is more lenient than writing:
 * missing keys get fallbacks, apart from the run environment, which must be present.
 */
#include "settings/cli_defaults.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "util/program.hpp"
#include "util/platform.hpp"

namespace zelko {

// Matching is exact and case-sensitive. "PROFILE" is not accepted here, so it gives UNSELECTED
// just as unknown text does.
Provider ProviderInfo::from_name(const std::string& n) {
  if (n == "AWS_BASTION") return Provider::AWS_BASTION;
  if (n == "OKTA") return Provider::OKTA;
  if (n == "GOOGLE") return Provider::GOOGLE;
  if (n == "SAML") return Provider::SAML;
  return Provider::UNSELECTED;
}

std::string ProviderInfo::name(Provider p) {
  // There is no default label, so a compiler can warn when a new provider is left out; the return
  // after the switch covers UNSELECTED.
  switch (p) {
    case Provider::OKTA: return "OKTA";
    case Provider::GOOGLE: return "GOOGLE";
    case Provider::SAML: return "SAML";
    case Provider::AWS_BASTION: return "AWS_BASTION";
    case Provider::PROFILE: return "PROFILE";
    case Provider::UNSELECTED: break;
  }
  return "UNSELECTED";
}

// The stored form, which differs from name(): AWS_BASTION is "bastion", and UNSELECTED is the
// number 0, hence the JSON return type. A change here needs the same change in from_value.
nlohmann::json ProviderInfo::value(Provider p) {
  switch (p) {
    case Provider::OKTA: return "okta";
    case Provider::GOOGLE: return "google";
    case Provider::SAML: return "saml";
    case Provider::AWS_BASTION: return "bastion";
    case Provider::PROFILE: return "profile";
    case Provider::UNSELECTED: break;
  }
  return 0;
}

// Never refuses a value: 0, null and unknown words all become UNSELECTED.
Provider ProviderInfo::from_value(const nlohmann::json& v) {
  if (v.is_string()) {
    const auto s = v.get<std::string>();
    if (s == "okta") return Provider::OKTA;
    if (s == "google") return Provider::GOOGLE;
    if (s == "saml") return Provider::SAML;
    if (s == "bastion") return Provider::AWS_BASTION;
    if (s == "profile") return Provider::PROFILE;
  }
  return Provider::UNSELECTED;
}

std::string new_uuid4() {
  unsigned char b[16];
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  // If the device cannot be opened or gives fewer than 16 bytes, all 16 are drawn again from
  // random_device, one call per byte with the low eight bits kept.
  if (!urandom.read(reinterpret_cast<char*>(b), sizeof b)) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  // The high half of byte 6 holds the UUID version, 4: 0xff becomes 0x4f. In byte 8 the top two
  // bits are set to the variant, 10: 0xff becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 hyphens and the closing null make 37.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

std::string CLIDefaults::str() const {
  return "Role: " + (role ? role->role : std::string("None")) + "\nColors Enabled: " +
         (colors_enabled ? "True" : "False") + "\nOkta User: " + user.value_or("None") +
         "\nDefault Environment: " + run_env.env;
}

namespace {
// The common start of the three factories. Each call makes a new user id, so two records built
// alike still differ there. Provider and usage tracking are left for the factory to set.
CLIDefaults preset(std::string role, std::string env) {
  CLIDefaults d;
  d.user_id = new_uuid4();
  d.role = Role(std::move(role));
  d.run_env = RunEnv(std::move(env));
  d.region = "us-east-1";
  d.session_duration = DEFAULT_SESSION_DURATION;
  d.report_errors = false;
  d.auto_mfa = false;
  d.enabled_regions = {"us-east-1"};
  return d;
}
}  // namespace

CLIDefaults CLIDefaults::unconfigured() {
  CLIDefaults d = preset("unconfigured", "unconfigured");
  d.provider = Provider::UNSELECTED;
  d.usage_tracking = false;
  return d;
}

CLIDefaults CLIDefaults::sandbox(const std::string& user, const Role& r) {
  CLIDefaults d = preset(r.role, "unconfigured");
  // Replaces the Role that preset built from the name alone, so whatever else `r` carries is kept.
  d.role = r;
  d.user = user;
  d.provider = Provider::AWS_BASTION;
  d.session_duration = SANDBOX_SESSION_DURATION;
  d.provider_config = BastionProviderConfig{"zelko-sandbox"};
  d.usage_tracking = true;
  d.extras = {{"disable-keyring", true}};
  return d;
}

CLIDefaults CLIDefaults::from_profile(const std::string& profile) {
  // The profile name stands in for role, environment and user alike.
  CLIDefaults d = preset(profile, profile);
  d.colors_enabled = !platform::is_windows();
  d.user = profile;
  d.provider = Provider::PROFILE;
  const char* tree = std::getenv("ZELKO_APP_TREE_OVERRIDE");
  // An unset or empty variable leaves the namespace CLIDefaults starts with.
  if (tree != nullptr && *tree != '\0') d.service_ns = tree;
  d.usage_tracking = true;
  return d;
}

namespace {

// The settings record's kind is not implied by the field's type, so it travels as "type".
nlohmann::json provider_config_json(const ProviderConfig& pc) {
  // The last branch takes any kind not named before it, here Okta. A new kind needs its own branch
  // here and in provider_config_from.
  return std::visit(
      [](const auto& c) -> nlohmann::json {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, BastionProviderConfig>) {
          return {{"type", "bastion"}, {"profile_name", c.profile_name}};
        } else if constexpr (std::is_same_v<T, GoogleProviderConfig>) {
          return {{"type", "google"}, {"idp_id", c.idp_id}, {"sp_id", c.sp_id}};
        } else if constexpr (std::is_same_v<T, SamlProviderConfig>) {
          return {{"type", "saml"}, {"app_link", c.app_link}, {"provider_name", c.provider_name}};
        } else {
          nlohmann::json j{{"type", "okta"}, {"app_link", c.app_link}, {"factor_type", nullptr}};
          if (c.factor_type) j["factor_type"] = *c.factor_type;
          return j;
        }
      },
      pc);
}

// A value that is not an object, or whose type is unknown, gives no settings instead of an error.
// Missing fields become empty strings, but a field present with the wrong JSON type throws.
std::optional<ProviderConfig> provider_config_from(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  const auto type = j.value("type", std::string());
  if (type == "bastion") return BastionProviderConfig{j.value("profile_name", std::string())};
  if (type == "google") return GoogleProviderConfig{j.value("idp_id", std::string()), j.value("sp_id", std::string())};
  if (type == "saml") return SamlProviderConfig{j.value("app_link", std::string()), j.value("provider_name", std::string())};
  if (type == "okta") {
    OktaProviderConfig o{j.value("app_link", std::string()), std::nullopt};
    // Null, the form written when no factor is set, is not a string and so leaves it unset.
    if (auto it = j.find("factor_type"); it != j.end() && it->is_string()) o.factor_type = it->get<std::string>();
    return o;
  }
  return std::nullopt;
}

// An absent value is written as null, so the key is still in the record; get_opt reads null and a
// missing key alike.
template <typename T>
void put_opt(nlohmann::json& j, const char* key, const std::optional<T>& v) {
  j[key] = v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// Clears `out` first so that no earlier value survives. A value of the wrong type throws.
template <typename T>
void get_opt(const nlohmann::json& j, const char* key, std::optional<T>& out) {
  out.reset();
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}

}  // namespace

void to_json(nlohmann::json& j, const CLIDefaults& d) {
  j = nlohmann::json::object();
  put_opt(j, "user_id", d.user_id);
  put_opt(j, "role", d.role);
  j["colors_enabled"] = d.colors_enabled;
  j["run_env"] = d.run_env;
  j["region"] = d.region;
  j["mfa_enabled"] = d.mfa_enabled;
  j["service_ns"] = d.service_ns;
  j["provider"] = ProviderInfo::value(d.provider);
  j["session_duration"] = d.session_duration;
  j["usage_tracking"] = d.usage_tracking;
  put_opt(j, "report_errors", d.report_errors);
  put_opt(j, "auto_mfa", d.auto_mfa);
  j["provider_config"] = d.provider_config ? provider_config_json(*d.provider_config) : nlohmann::json(nullptr);
  put_opt(j, "mfa_serial", d.mfa_serial);
  put_opt(j, "user", d.user);
  j["valid_envs"] = d.valid_envs;
  j["valid_roles"] = d.valid_roles;
  j["assumable_roles"] = d.assumable_roles;
  j["enabled_regions"] = d.enabled_regions;
  j["extras"] = d.extras;
}

void from_json(const nlohmann::json& j, CLIDefaults& d) {
  // Starts from a fresh record, so nothing from before the call remains. If a later field throws,
  // `d` is left partly filled.
  d = CLIDefaults{};
  get_opt(j, "user_id", d.user_id);
  get_opt(j, "role", d.role);
  d.colors_enabled = j.value("colors_enabled", false);
  // The one key that must exist: at() throws without it, whereas value() falls back when its key
  // is missing.
  d.run_env = j.at("run_env").get<RunEnv>();
  d.region = j.value("region", std::string("us-east-1"));
  d.mfa_enabled = j.value("mfa_enabled", false);
  d.service_ns = j.value("service_ns", std::string("/app"));
  // A missing provider reads as 0, the stored form of UNSELECTED.
  d.provider = ProviderInfo::from_value(j.value("provider", nlohmann::json(0)));
  d.session_duration = j.value("session_duration", DEFAULT_SESSION_DURATION);
  // A record without this key counts as tracking switched off, although the sandbox and profile
  // factories switch it on.
  d.usage_tracking = j.value("usage_tracking", false);
  get_opt(j, "report_errors", d.report_errors);
  get_opt(j, "auto_mfa", d.auto_mfa);
  if (auto it = j.find("provider_config"); it != j.end()) d.provider_config = provider_config_from(*it);
  get_opt(j, "mfa_serial", d.mfa_serial);
  get_opt(j, "user", d.user);
  d.valid_envs = j.value("valid_envs", std::vector<std::string>{});
  d.valid_roles = j.value("valid_roles", std::vector<std::string>{});
  // Null or any other value that is not an array leaves the list empty; for the string lists
  // around it, null would throw.
  if (auto it = j.find("assumable_roles"); it != j.end() && it->is_array())
    d.assumable_roles = it->get<std::vector<AssumableRole>>();
  d.enabled_regions = j.value("enabled_regions", std::vector<std::string>{});
  if (auto it = j.find("extras"); it != j.end() && it->is_object()) d.extras = *it;
}

}  // namespace zelko
