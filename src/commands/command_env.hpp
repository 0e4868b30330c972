#pragma once
// The environment of one run that every command borrows from: the invocation record, the
// stored defaults, the output with its colours, the per-resource contexts, and the sessions,
// data access and services of the run's environment. Each is built on first use, at most
// once, and owned here; a command keeps references and never outlives the run.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/sessions/session_provider.hpp"
#include "commands/contexts.hpp"
#include "commands/zelko_context.hpp"
#include "io/utils.hpp"
#include "settings/cli_defaults.hpp"
#include "svc/env_services.hpp"
#include "svc/service_registry.hpp"

namespace zelko {

class CommandEnv {
 public:
  CommandEnv(const ZelkoContext& context, std::optional<CLIDefaults> defaults);
  CommandEnv(const CommandEnv&) = delete;
  CommandEnv& operator=(const CommandEnv&) = delete;

  const ZelkoContext& context() const { return context_; }
  const std::optional<CLIDefaults>& defaults() const { return defaults_; }
  // The stored colour choice of this run (the terminal may still refuse colour).
  bool colors_enabled() const { return context_.colors_enabled; }
  // Messages, questions and the end of the run, in the run's colours.
  const Utils& utils() const { return utils_; }
  RunEnv run_env() const { return context_.run_env; }
  Role role() const { return context_.role.value_or(Role()); }
  // The role and region the run works in; ends the run when the role may not be assumed there.
  GlobalEnvironment environment() const;

  // The context record of each resource's commands, built once.
  const ConfigContext& config_context();
  const IAMContext& iam_context();
  const OTSContext& ots_context();
  const CommandContext& plain_context(const CliCommand& resource, bool colors = true);
  // The help and maintenance commands see which of their group's flags were set.
  const HelpContext& help_context();
  const MaintenanceContext& maintenance_context();

  SessionManager& session_manager();
  // The session of the selected role and the defaults' region, obtained once.
  const aws::Session& environment_session();
  // Asks the session layer for the environment session (may prompt for MFA or SSO); the
  // data access built afterwards takes it from the session cache.
  void sign_in();
  // With --all-profiles: the sessions of the invocation's role in every environment of the
  // defaults, keyed by role full name, fetched once on a pool; otherwise nothing.
  const std::optional<std::map<std::string, aws::Session>>& all_sessions();

  // What the config commands of a run share, built before the command: the sign-in, then the
  // data access and services of the environment (the slow ones in parallel), then the name
  // completer.
  void open_config_services();

  // Data access and services over the environment session (see EnvServices).
  EnvServices& services();
  const SsmDao& ssm() { return services().ssm(); }
  const ReplicationDao& replication() { return services().replication(); }
  const AuditDao& audit() { return services().audit(); }
  const KmsService& kms() { return services().kms(); }
  const ConfigService& config_service() { return services().config_service(); }
  const RBACLimitedConfigView& view() { return services().view(); }
  // The services of other environments (the utility account's one-time secrets, every
  // environment of cache building), kept for this run.
  ServiceRegistry& registry();
  // The one-time-secret service of the organisation's utility account; the account's set-up
  // is checked when it is first asked for.
  const OTSService& ots();
  // The config service when a provider is selected (so signing in), none when not; for the
  // maintenance commands, whose Zelko Cloud checks are optional.
  std::shared_ptr<const ConfigService> optional_config_service();
  // The one name completer of the run, so names that one command adds are offered later.
  SharedWordCompleter& completer();

 private:
  // The context of the resource as typed (none for a top-level flag), for the help and
  // maintenance commands.
  CommandContext typed_resource_context() const;

  const ZelkoContext& context_;
  std::optional<CLIDefaults> defaults_;
  Utils utils_;

  std::optional<ConfigContext> config_context_;
  std::optional<IAMContext> iam_context_;
  std::optional<OTSContext> ots_context_;
  std::optional<CommandContext> plain_context_;
  std::optional<HelpContext> help_context_;
  std::optional<MaintenanceContext> maintenance_context_;

  // Guards construction of the environment session; taken before manager_lock_.
  std::mutex env_lock_;
  // Guards construction of the session manager.
  std::mutex manager_lock_;
  std::unique_ptr<SessionProviderFactory> provider_factory_;
  std::unique_ptr<SessionManager> session_manager_;
  std::optional<aws::Session> environment_session_;
  std::optional<std::map<std::string, aws::Session>> all_sessions_;
  std::once_flag services_once_;
  std::unique_ptr<EnvServices> services_;
  std::shared_ptr<SharedWordCompleter> completer_;
  std::unique_ptr<ServiceRegistry> registry_;
  std::shared_ptr<const OTSService> ots_;
};

}  // namespace zelko
