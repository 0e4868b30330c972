#pragma once
// Dispatch: the command factory picks the resource factory for the invocation and builds,
// lazily and at most once per run, what the chosen command needs; the resource factory
// picks the command class by name.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/sessions/session_provider.hpp"
#include "commands/command.hpp"
#include "commands/contexts.hpp"
#include "commands/zelko_context.hpp"
#include "data/audit_dao.hpp"
#include "data/config_dao.hpp"
#include "data/kms_dao.hpp"
#include "data/replication_dao.hpp"
#include "data/ssm_dao.hpp"
#include "settings/cli_defaults.hpp"
#include "data/cache_manager.hpp"
#include "svc/config_service.hpp"
#include "svc/config_view.hpp"
#include "svc/kms_service.hpp"
#include "svc/ots_service.hpp"
#include "io/utils.hpp"

namespace zelko {

class Factory {
 public:
  virtual ~Factory() = default;
  virtual std::unique_ptr<Command> instance() = 0;
};

// A resource factory: builds the command named by its entry, or ends the run naming the
// commands it knows.
class ResourceFactory : public Factory {
 public:
  using Builder = std::function<std::unique_ptr<Command>(const CliCommand&)>;

  std::unique_ptr<Command> instance() override { return get(command_); }
  std::unique_ptr<Command> get(const std::optional<CliCommand>& command) const;

 protected:
  ResourceFactory(std::optional<CliCommand> command, std::string invalid_message_prefix, const CommandList& group)
      : command_(std::move(command)), invalid_prefix_(std::move(invalid_message_prefix)), group_(group) {}
  // Which builder serves a command; the default looks the name up in the builders.
  virtual const Builder* find_builder(const std::optional<CliCommand>& command) const;
  void add(const CliCommand& name, Builder b) { builders_[name.name()] = std::move(b); }

  std::optional<CliCommand> command_;
  std::string invalid_prefix_;
  const CommandList& group_;
  std::map<std::string, Builder> builders_;
};

// What the config commands of one run share: the data access of the environment session,
// the services over it, and the one name completer of the run.
struct ConfigCollaborators {
  std::shared_ptr<const SsmDao> ssm;
  std::shared_ptr<const ConfigService> config_svc;
  std::shared_ptr<const ConfigDao> cfg;
  std::shared_ptr<const KmsService> kms;
  std::shared_ptr<const RBACLimitedConfigView> config_view;
  std::shared_ptr<const AuditDao> audit;
  std::shared_ptr<const ReplicationDao> repl;
  SessionManager* session_manager = nullptr;
};

class ConfigFactory final : public ResourceFactory {
 public:
  // With no collaborators (--info) every command is built for its help text only.
  ConfigFactory(std::optional<CliCommand> command, std::shared_ptr<const ConfigContext> context, bool colors_enabled,
                std::optional<ConfigCollaborators> collaborators = std::nullopt);

 private:
  std::shared_ptr<const ConfigContext> context_;
  bool colors_;
  std::optional<ConfigCollaborators> with_;
  std::shared_ptr<SharedWordCompleter> completer_;
};

class IAMFactory final : public ResourceFactory {
 public:
  // Without the environment session (--info) export only prints its help.
  IAMFactory(std::optional<CliCommand> command, std::shared_ptr<const IAMContext> context,
             std::optional<aws::Session> env_session = std::nullopt,
             std::optional<std::map<std::string, aws::Session>> all_sessions = std::nullopt);
  // `iam export --credential-process`: profiles for these roles, no session needed.
  IAMFactory(std::optional<CliCommand> command, std::shared_ptr<const IAMContext> context,
             std::vector<AssumableRole> credential_process_roles, std::optional<std::string> local_profile);
};

// `config exec` and `config export`: they read with the data access and the role-limited
// view of the environment session; without them (--info) they only print their help.
class ConfigScriptingFactory final : public ResourceFactory {
 public:
  ConfigScriptingFactory(std::optional<CliCommand> command, std::shared_ptr<const ConfigContext> context,
                         bool colors_enabled, std::shared_ptr<const SsmDao> ssm = nullptr,
                         std::shared_ptr<const RBACLimitedConfigView> view = nullptr);
};

// `zelko completion`: no session, no network.
class CompletionFactory final : public ResourceFactory {
 public:
  CompletionFactory(std::optional<CliCommand> command, std::shared_ptr<const CommandContext> context,
                    const ZelkoContext& zelko_context);
};

class HelpFactory final : public ResourceFactory {
 public:
  HelpFactory(std::optional<CliCommand> command, std::shared_ptr<const HelpContext> context,
              const ZelkoContext& zelko_context);

 protected:
  const Builder* find_builder(const std::optional<CliCommand>& command) const override;

 private:
  std::shared_ptr<const HelpContext> context_;
};

class MaintenanceFactory final : public ResourceFactory {
 public:
  // The config service, when one could be had, serves the Zelko Cloud check of --upgrade.
  MaintenanceFactory(std::optional<CliCommand> command, std::shared_ptr<const MaintenanceContext> context,
                     const ZelkoContext& zelko_context, std::shared_ptr<const ConfigService> config = nullptr);

 protected:
  const Builder* find_builder(const std::optional<CliCommand>& command) const override;

 private:
  std::shared_ptr<const MaintenanceContext> context_;
};

class UIFactory final : public ResourceFactory {
 public:
  // Without a session manager (--info) the command only prints its help.
  UIFactory(std::optional<CliCommand> command, std::shared_ptr<const CommandContext> context,
            const ZelkoContext& zelko_context, SessionManager* session_manager = nullptr);
};

class OTSFactory final : public ResourceFactory {
 public:
  // Without the service (--info) the commands only print their help.
  OTSFactory(std::optional<CliCommand> command, std::shared_ptr<const OTSContext> context, bool colors_enabled,
             std::shared_ptr<const OTSService> ots = nullptr);
};

class CommandFactory final : public Factory {
 public:
  CommandFactory(const ZelkoContext& context, std::optional<CLIDefaults> cli_defaults);
  std::unique_ptr<Command> instance() override;

  // The resource factory the dispatch rules choose (exposed for tests of the rules).
  std::unique_ptr<ResourceFactory> resource_factory();

  SessionManager& session_manager();
  // The session of the selected role and the defaults' region, obtained once.
  const aws::Session& environment_session();
  // With --all-profiles: the sessions of the invocation's role in every environment of the
  // defaults, keyed by role full name, fetched once on a pool; otherwise nothing.
  std::optional<std::map<std::string, aws::Session>> all_sessions();

  // Data access and services over the environment session, each built on first use and
  // then kept; the ConfigDao alone is built anew on every call.
  std::shared_ptr<const SsmDao> ssm_dao();
  std::shared_ptr<const KmsDao> kms_dao();
  std::shared_ptr<const AuditDao> audit_dao();
  std::shared_ptr<const ReplicationDao> replication_dao();
  std::shared_ptr<const KmsService> kms_service();
  std::shared_ptr<const CacheManager> cache_manager();
  std::shared_ptr<const ConfigService> config_service();
  std::shared_ptr<const RBACLimitedConfigView> config_view();
  std::shared_ptr<const ConfigDao> config_dao();

 private:
  // Asks the session layer for the environment session (may prompt for MFA or SSO).
  void bootstrap_session();
  GlobalEnvironment environment() const;
  RunEnv run_env() const { return context_.run_env; }
  Role role() const { return context_.role.value_or(Role()); }

  const ZelkoContext& context_;
  std::optional<CLIDefaults> defaults_;
  Utils utils_;
  // Guards construction of the environment session; taken before manager_lock_.
  std::mutex env_lock_;
  // Guards construction of the session manager.
  std::mutex manager_lock_;
  std::unique_ptr<SessionProviderFactory> provider_factory_;
  std::unique_ptr<SessionManager> session_manager_;
  std::optional<aws::Session> environment_session_;
  std::optional<std::map<std::string, aws::Session>> all_sessions_;

  // A member built once on first use. Each has its own lock, so members may build the
  // members they need; the warm-up asks for some of them from two threads at once.
  template <typename T>
  class Lazy {
   public:
    template <typename Make>
    std::shared_ptr<const T> get(Make&& make) {
      std::lock_guard lock(lock_);
      if (!value_) value_ = make();
      return value_;
    }

   private:
    std::mutex lock_;
    std::shared_ptr<const T> value_;
  };
  Lazy<SsmDao> ssm_;
  Lazy<KmsDao> kms_dao_;
  Lazy<AuditDao> audit_;
  Lazy<ReplicationDao> repl_;
  Lazy<KmsService> kms_;
  Lazy<CacheManager> cache_;
  Lazy<ConfigService> config_svc_;
  Lazy<RBACLimitedConfigView> view_;
};

}  // namespace zelko
