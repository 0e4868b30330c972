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
#include "cli/command.hpp"
#include "cli/contexts.hpp"
#include "cli/zelko_context.hpp"
#include "settings/cli_defaults.hpp"
#include "util/utils.hpp"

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

class ConfigFactory final : public ResourceFactory {
 public:
  ConfigFactory(std::optional<CliCommand> command, std::shared_ptr<const ConfigContext> context, bool colors_enabled);
};

class IAMFactory final : public ResourceFactory {
 public:
  IAMFactory(std::optional<CliCommand> command, std::shared_ptr<const IAMContext> context);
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
  MaintenanceFactory(std::optional<CliCommand> command, std::shared_ptr<const MaintenanceContext> context,
                     const ZelkoContext& zelko_context);

 protected:
  const Builder* find_builder(const std::optional<CliCommand>& command) const override;

 private:
  std::shared_ptr<const MaintenanceContext> context_;
};

class UIFactory final : public ResourceFactory {
 public:
  UIFactory(std::optional<CliCommand> command, std::shared_ptr<const CommandContext> context,
            const ZelkoContext& zelko_context);
};

class OTSFactory final : public ResourceFactory {
 public:
  OTSFactory(std::optional<CliCommand> command, std::shared_ptr<const OTSContext> context, bool colors_enabled);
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
};

}  // namespace zelko
