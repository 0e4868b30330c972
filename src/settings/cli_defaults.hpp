#pragma once
// The user defaults record: the complete result of setup, loaded before anything else
// on every run, and the identity-provider enumeration with its settings records.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/roles.hpp"
#include "data/run_env.hpp"

namespace zelko {

enum class Provider { OKTA, GOOGLE, AWS_BASTION, PROFILE, UNSELECTED, SAML };

struct ProviderInfo {
  static std::vector<Provider> sso_providers() { return {Provider::OKTA, Provider::GOOGLE, Provider::SAML}; }
  static std::vector<Provider> cloud_providers() {
    return {Provider::AWS_BASTION, Provider::OKTA, Provider::GOOGLE, Provider::SAML};
  }
  // SAML: any SAML 2.0 identity provider, signed in to in a browser window.
  static std::vector<std::string> names() { return {"AWS_BASTION", "OKTA", "GOOGLE", "SAML"}; }
  // The member of that name among names(), else UNSELECTED.
  static Provider from_name(const std::string& name);
  static std::string name(Provider p);
  // The stored value: "okta", "google", "bastion", "profile", "saml", or the number 0.
  static nlohmann::json value(Provider p);
  static Provider from_value(const nlohmann::json& v);
};

struct BastionProviderConfig {
  std::string profile_name;
  const std::string& profile() const { return profile_name; }
};
struct GoogleProviderConfig {
  std::string idp_id;
  std::string sp_id;
};
struct OktaProviderConfig {
  std::string app_link;
  std::optional<std::string> factor_type;
};
// Any SAML 2.0 identity provider: its AWS application link (opened in the browser) and the
// name of its SAML provider in IAM.
struct SamlProviderConfig {
  std::string app_link;
  std::string provider_name;
};
using ProviderConfig =
    std::variant<BastionProviderConfig, GoogleProviderConfig, OktaProviderConfig, SamlProviderConfig>;

struct CLIDefaults {
  std::optional<std::string> user_id;
  std::optional<Role> role;
  bool colors_enabled = false;
  RunEnv run_env;
  std::string region = "us-east-1";
  bool mfa_enabled = false;
  std::string service_ns = "/app";
  Provider provider = Provider::UNSELECTED;
  int session_duration = 43200;
  bool usage_tracking = false;
  std::optional<bool> report_errors;
  std::optional<bool> auto_mfa;
  std::optional<ProviderConfig> provider_config;
  std::optional<std::string> mfa_serial;
  std::optional<std::string> user;
  std::vector<std::string> valid_envs;
  std::vector<std::string> valid_roles;
  std::vector<AssumableRole> assumable_roles;
  std::vector<std::string> enabled_regions;
  nlohmann::json extras = nlohmann::json::object();

  std::string str() const;

  static CLIDefaults unconfigured();
  static CLIDefaults sandbox(const std::string& user, const Role& role);
  static CLIDefaults from_profile(const std::string& profile);
};

void to_json(nlohmann::json& j, const CLIDefaults& d);
void from_json(const nlohmann::json& j, CLIDefaults& d);

// A version-4 UUID in canonical text form.
std::string new_uuid4();

}  // namespace zelko
