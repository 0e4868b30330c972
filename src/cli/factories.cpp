#include "cli/factories.hpp"

#include <chrono>

#include "cli/maintenance_commands.hpp"
#include "cli/pools.hpp"
#include "commands/config/browse.hpp"
#include "commands/config/build_cache.hpp"
#include "commands/config/declarative.hpp"
#include "commands/config/delete.hpp"
#include "commands/config/edit.hpp"
#include "commands/config/get.hpp"
#include "commands/completion/completion.hpp"
#include "commands/config/put.hpp"
#include "commands/config/scripting.hpp"
#include "commands/config/history.hpp"
#include "commands/config/list.hpp"
#include "commands/config/promote.hpp"
#include "commands/config/share.hpp"
#include "commands/config/sync.hpp"
#include "commands/help/configure.hpp"
#include "commands/help/login.hpp"
#include "commands/iam/iam_commands.hpp"
#include "commands/ots/ots_commands.hpp"
#include "commands/ui/ui.hpp"
#include "svc/service_registry.hpp"
#include "util/collection_utils.hpp"
#include "util/log.hpp"
#include "util/not_implemented_error.hpp"

namespace zelko {

namespace {

std::string invocation_of(const std::string& resource, const CliCommand& command) {
  std::string out(CLI_NAME);
  if (!resource.empty()) out += " " + resource;
  if (command.name() != resource) out += " " + command.name();
  return out;
}

template <typename Ctx>
ResourceFactory::Builder pending(std::shared_ptr<const Ctx> context, bool colors, std::string resource) {
  return [context = std::move(context), colors, resource = std::move(resource)](const CliCommand& c) {
    return std::make_unique<PendingCommand>(c, colors, context, invocation_of(resource, c));
  };
}

}  // namespace

const ResourceFactory::Builder* ResourceFactory::find_builder(const std::optional<CliCommand>& command) const {
  if (!command) return nullptr;
  auto it = builders_.find(command->name());
  return it == builders_.end() ? nullptr : &it->second;
}

std::unique_ptr<Command> ResourceFactory::get(const std::optional<CliCommand>& command) const {
  if (const Builder* b = find_builder(command)) return (*b)(*command);
  Utils(false).error_exit((command ? command->name() : std::string("None")) + invalid_prefix_ + "[" +
                          CollectionUtils::printable_set(group_) + "]. Try using --help for more info.");
}

ConfigFactory::ConfigFactory(std::optional<CliCommand> command, std::shared_ptr<const ConfigContext> context,
                             bool colors_enabled, std::optional<ConfigCollaborators> collaborators)
    : ResourceFactory(std::move(command), " is not a valid command. You must select from: ", vocab::config_commands()),
      context_(context),
      colors_(colors_enabled),
      with_(std::move(collaborators)) {
  for (const auto& c : vocab::config_commands()) add(c, pending(context, colors_enabled, "config"));
  // Without collaborators (--info) the commands only print their help, which is the same text.
  if (!with_) return;
  // One completer serves every command of the run, so names that put adds are offered later.
  completer_ = with_->config_view->get_config_completer();
  add(vocab::GET, [this](const CliCommand&) {
    return std::make_unique<Get>(with_->ssm, completer_, colors_, context_);
  });
  add(vocab::PUT, [this](const CliCommand&) {
    auto get = std::make_shared<const Get>(with_->ssm, completer_, colors_, context_);
    return std::make_unique<Put>(with_->ssm, colors_, context_, with_->config_view, std::move(get));
  });
  add(vocab::SYNC, [this](const CliCommand&) {
    auto get = std::make_shared<const Get>(with_->ssm, completer_, colors_, context_);
    auto put = std::make_shared<Put>(with_->ssm, colors_, context_, with_->config_view, get);
    return std::make_unique<Sync>(with_->ssm, with_->repl, colors_, context_, std::move(get), std::move(put));
  });
  add(vocab::VALIDATE, [this](const CliCommand&) { return std::make_unique<Validate>(with_->ssm, colors_, context_); });
  add(vocab::PRUNE, [this](const CliCommand&) {
    auto del = std::make_shared<const Delete>(with_->ssm, with_->config_view, with_->cfg, with_->repl, context_,
                                              colors_, completer_);
    return std::make_unique<Prune>(with_->ssm, with_->repl, context_, colors_, std::move(del));
  });
  add(vocab::GENERATE, [this](const CliCommand&) { return std::make_unique<Generate>(colors_, context_); });
  add(vocab::AUDIT, [this](const CliCommand&) {
    return std::make_unique<Audit>(with_->ssm, with_->audit, completer_, colors_, context_);
  });
  add(vocab::DUMP, [this](const CliCommand&) { return std::make_unique<Dump>(with_->ssm, completer_, colors_, context_); });
  add(vocab::RESTORE, [this](const CliCommand&) {
    auto del = std::make_shared<const Delete>(with_->ssm, with_->config_view, with_->cfg, with_->repl, context_,
                                              colors_, completer_);
    return std::make_unique<Restore>(with_->ssm, with_->kms, with_->repl, with_->audit, with_->config_view,
                                     completer_, colors_, context_, std::move(del));
  });
  add(vocab::EDIT, [this](const CliCommand&) {
    return std::make_unique<Edit>(with_->ssm, colors_, context_, with_->config_view, completer_);
  });
  add(vocab::LIST, [this](const CliCommand&) {
    auto get = std::make_shared<const Get>(with_->ssm, completer_, colors_, context_);
    return std::make_unique<List>(with_->config_view, with_->config_svc, completer_, colors_, context_,
                                  std::move(get));
  });
  add(vocab::BROWSE, [this](const CliCommand&) {
    auto get = std::make_shared<const Get>(with_->ssm, completer_, colors_, context_);
    auto del = std::make_shared<const Delete>(with_->ssm, with_->config_view, with_->cfg, with_->repl, context_,
                                              colors_, completer_);
    return std::make_unique<Browse>(with_->ssm, with_->config_svc, with_->config_view, std::move(get),
                                    std::move(del), colors_, context_);
  });
  add(vocab::BUILD_CACHE, [this](const CliCommand&) {
    auto registry = std::make_shared<ServiceRegistry>(sessions_of(*with_->session_manager));
    return std::make_unique<BuildCache>(with_->session_manager, std::move(registry), colors_, context_);
  });
  add(vocab::PROMOTE, [this](const CliCommand&) {
    return std::make_unique<Promote>(with_->ssm, completer_, with_->session_manager, colors_, context_);
  });
  add(vocab::DELETE, [this](const CliCommand&) {
    return std::make_unique<Delete>(with_->ssm, with_->config_view, with_->cfg, with_->repl, context_, colors_,
                                    completer_);
  });
  add(vocab::SHARE, [this](const CliCommand&) {
    return std::make_unique<Share>(with_->ssm, with_->repl, completer_, colors_, context_);
  });
}

IAMFactory::IAMFactory(std::optional<CliCommand> command, std::shared_ptr<const IAMContext> context,
                       std::optional<aws::Session> env_session,
                       std::optional<std::map<std::string, aws::Session>> all_sessions)
    : ResourceFactory(std::move(command), " is not a valid IAM command. You must select from: ", vocab::iam_commands()) {
  add(vocab::EXPORT,
      [=](const CliCommand&) { return std::make_unique<iam::Export>(context, env_session, all_sessions); });
  add(vocab::IAM_RESTORE, [=](const CliCommand&) { return std::make_unique<iam::Restore>(context); });
  add(vocab::CREDENTIAL_PROCESS,
      [=](const CliCommand&) { return std::make_unique<iam::CredentialProcess>(context, env_session); });
}

IAMFactory::IAMFactory(std::optional<CliCommand> command, std::shared_ptr<const IAMContext> context,
                       std::vector<AssumableRole> credential_process_roles, std::optional<std::string> local_profile)
    : ResourceFactory(std::move(command), " is not a valid IAM command. You must select from: ", vocab::iam_commands()) {
  add(vocab::EXPORT, [=](const CliCommand&) {
    return std::make_unique<iam::Export>(context, credential_process_roles, local_profile);
  });
}

ConfigScriptingFactory::ConfigScriptingFactory(std::optional<CliCommand> command,
                                               std::shared_ptr<const ConfigContext> context, bool colors_enabled,
                                               std::shared_ptr<const SsmDao> ssm,
                                               std::shared_ptr<const RBACLimitedConfigView> view)
    : ResourceFactory(std::move(command), " is not a valid command. You must select from: ",
                      vocab::config_scripting_commands()) {
  add(vocab::EXEC, [=](const CliCommand&) { return std::make_unique<Exec>(ssm, view, colors_enabled, context); });
  add(vocab::CONFIG_EXPORT,
      [=](const CliCommand&) { return std::make_unique<Export>(ssm, view, colors_enabled, context); });
}

CompletionFactory::CompletionFactory(std::optional<CliCommand> command, std::shared_ptr<const CommandContext> context,
                                     const ZelkoContext& zelko_context)
    : ResourceFactory(std::move(command), " is not a valid command. You must select from: ",
                      vocab::completion_commands()) {
  for (const auto& shell : {vocab::BASH, vocab::ZSH, vocab::FISH}) {
    add(shell, [=](const CliCommand& c) { return std::make_unique<CompletionScript>(c, context); });
  }
  const std::string prefix = zelko_context.args.text(vocab::PREFIX.standardized_name()).value_or("/");
  const std::string role = zelko_context.args.text(vocab::ROLE.standardized_name())
                               .value_or(context->defaults && context->defaults->role ? context->defaults->role->role
                                                                                       : std::string());
  add(vocab::NAMES, [=](const CliCommand&) { return std::make_unique<CompletionNames>(context, prefix, role); });
}

HelpFactory::HelpFactory(std::optional<CliCommand> command, std::shared_ptr<const HelpContext> context,
                         const ZelkoContext& zelko_context)
    : ResourceFactory(std::move(command), " is not a valid command. You must select from: ", vocab::help_commands()),
      context_(context) {
  add(vocab::CONFIGURE, [context, colors = zelko_context.colors_enabled,
                          command = zelko_context.command](const CliCommand&) {
    return std::make_unique<Configure>(context, colors, std::make_shared<ZelkoSetup>(command));
  });
  add(vocab::LOGIN, [context, zelko_context](const CliCommand&) {
    return std::make_unique<Login>(context, zelko_context.colors_enabled,
                                   std::make_shared<ZelkoSetup>(zelko_context.command), zelko_context);
  });
}

const ResourceFactory::Builder* HelpFactory::find_builder(const std::optional<CliCommand>& command) const {
  if (context_->has_option(vocab::CONFIGURE)) return &builders_.at(vocab::CONFIGURE.name());
  if (command && (*command == vocab::LOGIN || *command == vocab::SANDBOX)) return &builders_.at(vocab::LOGIN.name());
  return nullptr;
}

MaintenanceFactory::MaintenanceFactory(std::optional<CliCommand> command,
                                       std::shared_ptr<const MaintenanceContext> context,
                                       const ZelkoContext& zelko_context,
                                       std::shared_ptr<const ConfigService> config)
    : ResourceFactory(std::move(command), " is not a valid command. You must select from: ",
                      vocab::maintenance_commands()),
      context_(context) {
  const bool colors = zelko_context.colors_enabled;
  add(vocab::VERSION_FLAG,
      [context, colors, config](const CliCommand&) { return std::make_unique<Version>(context, colors, config); });
  add(vocab::UPGRADE,
      [context, colors, config](const CliCommand&) { return std::make_unique<Upgrade>(context, colors, config); });
}

const ResourceFactory::Builder* MaintenanceFactory::find_builder(const std::optional<CliCommand>&) const {
  for (const auto& flag : vocab::maintenance_commands())
    if (context_->has_option(flag)) return &builders_.at(flag.name());
  return nullptr;
}

UIFactory::UIFactory(std::optional<CliCommand> command, std::shared_ptr<const CommandContext> context,
                     const ZelkoContext& zelko_context, SessionManager* session_manager)
    : ResourceFactory(std::move(command), " is not a valid command. You must select from: ", vocab::ui_commands()) {
  add(vocab::UI, [context, colors = zelko_context.colors_enabled, session_manager](const CliCommand&) {
    return std::make_unique<UI>(context, colors, session_manager);
  });
}

OTSFactory::OTSFactory(std::optional<CliCommand> command, std::shared_ptr<const OTSContext> context,
                       bool colors_enabled, std::shared_ptr<const OTSService> ots)
    : ResourceFactory(std::move(command), " is not a valid 'ots' command. You must select from: ",
                      vocab::ots_commands()) {
  add(vocab::OTS_GET, [=](const CliCommand&) { return std::make_unique<ots::Get>(ots, context, colors_enabled); });
  add(vocab::OTS_PUT, [=](const CliCommand&) { return std::make_unique<ots::Put>(ots, context, colors_enabled); });
}

CommandFactory::CommandFactory(const ZelkoContext& context, std::optional<CLIDefaults> cli_defaults)
    : context_(context), defaults_(std::move(cli_defaults)), utils_(context.colors_enabled) {}

GlobalEnvironment CommandFactory::environment() const {
  if (!context_.selected_role) {
    utils_.error_exit("You may not assume the role " + role().role + " in " + run_env().env +
                      ". Run `zelko --configure` to refresh the roles you may assume.");
  }
  return GlobalEnvironment{*context_.selected_role, defaults_ ? defaults_->region : std::string("us-east-1")};
}

SessionManager& CommandFactory::session_manager() {
  std::lock_guard manager(manager_lock_);
  if (!session_manager_) {
    const CLIDefaults defaults = defaults_.value_or(CLIDefaults::unconfigured());
    provider_factory_ = std::make_unique<SessionProviderFactory>(defaults, sign_in_from(context_.command));
    session_manager_ = std::make_unique<SessionManager>(defaults, provider_factory_->instance());
  }
  return *session_manager_;
}

const aws::Session& CommandFactory::environment_session() {
  // The environment lock is always taken before the manager lock (inside session_manager()).
  std::lock_guard env(env_lock_);
  if (!environment_session_) environment_session_ = session_manager().get_session(environment(), false);
  return *environment_session_;
}

std::shared_ptr<const SsmDao> CommandFactory::ssm_dao() {
  return ssm_.get([this] { return std::make_shared<const SsmDao>(aws::SsmClient(environment_session())); });
}

std::shared_ptr<const KmsDao> CommandFactory::kms_dao() {
  return kms_dao_.get([this] { return std::make_shared<const KmsDao>(aws::KmsClient(environment_session())); });
}

std::shared_ptr<const AuditDao> CommandFactory::audit_dao() {
  return audit_.get([this] { return std::make_shared<const AuditDao>(aws::DynamoDbClient(environment_session())); });
}

std::shared_ptr<const ReplicationDao> CommandFactory::replication_dao() {
  return repl_.get(
      [this] { return std::make_shared<const ReplicationDao>(aws::DynamoDbClient(environment_session())); });
}

std::shared_ptr<const KmsService> CommandFactory::kms_service() {
  return kms_.get([this] { return std::make_shared<const KmsService>(*kms_dao(), *ssm_dao()); });
}

std::shared_ptr<const CacheManager> CommandFactory::cache_manager() {
  return cache_.get([this] {
    return std::make_shared<const CacheManager>(context_.resource ? context_.resource->name() : std::string("default"));
  });
}

std::shared_ptr<const ConfigService> CommandFactory::config_service() {
  return config_svc_.get([this] {
    return std::make_shared<const ConfigService>(*config_dao(), *ssm_dao(), *replication_dao(), *cache_manager(),
                                                 *kms_service(), run_env());
  });
}

std::shared_ptr<const RBACLimitedConfigView> CommandFactory::config_view() {
  return view_.get([this] {
    const auto profile = context_.args.text(vocab::PROFILE.standardized_name());
    return std::make_shared<const RBACLimitedConfigView>(role(), *cache_manager(), *ssm_dao(), config_service(),
                                                         profile);
  });
}

std::shared_ptr<const ConfigDao> CommandFactory::config_dao() {
  return std::make_shared<const ConfigDao>(aws::DynamoDbClient(environment_session()));
}

void CommandFactory::bootstrap_session() {
  // May ask for MFA or an SSO sign-in; the result comes back from the session cache when
  // the environment session is asked for.
  session_manager().get_session(environment(), false);
}

std::optional<std::map<std::string, aws::Session>> CommandFactory::all_sessions() {
  if (!context_.all_profiles) return std::nullopt;
  if (!all_sessions_) {
    all_sessions_ = collect_sessions<aws::Session>(
        defaults_.value_or(CLIDefaults::unconfigured()), role(),
        [this](const GlobalEnvironment& env) { return session_manager().get_session(env, false); });
  }
  return all_sessions_;
}

std::unique_ptr<ResourceFactory> CommandFactory::resource_factory() {
  const auto& command = context_.command;
  const auto& resource = context_.resource;
  auto is = [](const std::optional<CliCommand>& c, const CliCommand& e) { return c && *c == e; };
  auto member = [](const std::optional<CliCommand>& c, const CommandList& g) { return c && in_group(g, *c); };
  const bool colors = context_.colors_enabled;
  // --info only prints text from the vocabulary; it should not need a sign-in.
  const bool help_only = context_.has_optional_arguments(vocab::INFO);

  if (member(command, vocab::config_commands()) && is(resource, vocab::CONFIG)) {
    auto ctx = std::make_shared<const ConfigContext>(run_env(), role(), context_.args, defaults_);
    if (help_only) return std::make_unique<ConfigFactory>(command, ctx, colors);
    bootstrap_session();
    warm_up({[this] { ssm_dao(); }, [this] { kms_service(); }});
    ConfigCollaborators with{ssm_dao(),   config_service(),  config_dao(),        kms_service(),
                             config_view(), audit_dao(), replication_dao(), &session_manager()};
    return std::make_unique<ConfigFactory>(command, ctx, colors, std::move(with));
  }
  if (is(resource, vocab::COMPLETION)) {
    auto ctx = std::make_shared<const CommandContext>(run_env(), vocab::COMPLETION, defaults_);
    return std::make_unique<CompletionFactory>(command, ctx, context_);
  }
  if (member(command, vocab::config_scripting_commands()) && is(resource, vocab::CONFIG)) {
    auto ctx = std::make_shared<const ConfigContext>(run_env(), role(), context_.args, defaults_);
    if (help_only) return std::make_unique<ConfigScriptingFactory>(command, ctx, colors);
    // Only the data access and the view: no completer, nothing else warmed up.
    return std::make_unique<ConfigScriptingFactory>(command, ctx, colors, ssm_dao(), config_view());
  }
  if (member(command, vocab::iam_scripting_commands()) && is(resource, vocab::IAM)) {
    auto ctx = std::make_shared<const IAMContext>(run_env(), role(), colors, defaults_);
    if (help_only) return std::make_unique<IAMFactory>(command, ctx);
    return std::make_unique<IAMFactory>(command, ctx, environment_session());
  }
  if (member(command, vocab::iam_commands()) && is(resource, vocab::IAM) &&
      context_.has_optional_arguments(vocab::CREDENTIAL_PROCESS_OPT) && !help_only) {
    // Profiles that sign in when used: nothing to sign in to now.
    auto ctx = std::make_shared<const IAMContext>(run_env(), role(), colors, defaults_);
    std::vector<AssumableRole> roles;
    if (context_.all_profiles) {
      roles = roles_named(defaults_.value_or(CLIDefaults::unconfigured()), role());
    } else if (context_.selected_role) {
      roles.push_back(*context_.selected_role);
    }
    return std::make_unique<IAMFactory>(command, ctx, std::move(roles), context_.profile);
  }
  if (member(command, vocab::iam_commands()) && is(resource, vocab::IAM)) {
    auto ctx = std::make_shared<const IAMContext>(run_env(), role(), colors, defaults_);
    if (help_only) return std::make_unique<IAMFactory>(command, ctx);
    bootstrap_session();
    return std::make_unique<IAMFactory>(command, ctx, environment_session(), all_sessions());
  }
  auto help_set = context_.find_matching_optional_arguments(vocab::help_commands());
  if (!help_set.empty() || member(resource, vocab::help_commands())) {
    auto ctx = std::make_shared<const HelpContext>(resource, command, help_set, run_env(), defaults_, context_.role);
    return std::make_unique<HelpFactory>(command, ctx, context_);
  }
  auto maintenance_set = context_.find_matching_optional_arguments(vocab::maintenance_commands());
  if (!maintenance_set.empty() || member(resource, vocab::maintenance_commands())) {
    std::shared_ptr<const ConfigService> config;
    try {
      // The config service is optional for the maintenance commands; it needs a session.
      config = config_service();
    } catch (const NotImplementedError&) {
    }
    auto ctx = std::make_shared<const MaintenanceContext>(resource, command, maintenance_set, run_env(), defaults_,
                                                          context_.role);
    return std::make_unique<MaintenanceFactory>(command, ctx, context_, std::move(config));
  }
  if (member(command, vocab::ui_commands()) || is(resource, vocab::UI)) {
    auto ctx = std::make_shared<const CommandContext>(run_env(), command.value_or(vocab::UI), defaults_);
    if (help_only) return std::make_unique<UIFactory>(command, ctx, context_);
    return std::make_unique<UIFactory>(command, ctx, context_, &session_manager());
  }
  if (member(command, vocab::ots_commands()) || is(resource, vocab::OTS)) {
    auto ctx = std::make_shared<const OTSContext>(run_env(), role(), defaults_);
    if (help_only) return std::make_unique<OTSFactory>(command, ctx, colors);
    bootstrap_session();
    // The utility account's set-up is checked here, before any question is asked.
    ServiceRegistry registry(sessions_of(session_manager()));
    return std::make_unique<OTSFactory>(command, ctx, colors, registry.ots_svc(environment()));
  }
  utils_.error_exit(
      "Proper zelko syntax is `zelko <resource> <command> --options`. For example `zelko config get`. Either "
      "resource or command were not supplied.");
}

std::unique_ptr<Command> CommandFactory::instance() {
  const auto start = std::chrono::steady_clock::now();
  auto factory = resource_factory();
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  log::info("Init completed in {} seconds.", spent.count());
  return factory->instance();
}

}  // namespace zelko
