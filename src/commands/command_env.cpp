/*
 * Builds what the commands of one run share, each piece when it is first asked for, and keeps it
 * in a member for later callers. The contexts come straight from the invocation record and the
 * defaults, while the data access and services rest on the environment session, which comes from
 * the session manager. Only the session manager, the environment session and the services are
 * guarded for use from several threads; the other members must be built from one thread.
 */
#include "commands/command_env.hpp"

#include "commands/pools.hpp"
#include "commands/zelko_setup.hpp"
#include "util/not_implemented_error.hpp"

namespace zelko {

CommandEnv::CommandEnv(const ZelkoContext& context, std::optional<CLIDefaults> defaults)
    : context_(context), defaults_(std::move(defaults)), utils_(context.colors_enabled) {}

GlobalEnvironment CommandEnv::environment() const {
  // error_exit ends the run, so the dereference of selected_role below is reached only with a
  // role.
  if (!context_.selected_role) {
    utils_.error_exit("You may not assume the role " + role().role + " in " + run_env().env +
                      ". Run `zelko --configure` to refresh the roles you may assume.");
  }
  // Without stored defaults the region falls back to us-east-1.
  return GlobalEnvironment{*context_.selected_role, defaults_ ? defaults_->region : std::string("us-east-1")};
}

const ConfigContext& CommandEnv::config_context() {
  if (!config_context_) config_context_.emplace(run_env(), role(), context_.args, defaults_, colors_enabled());
  return *config_context_;
}

const IAMContext& CommandEnv::iam_context() {
  if (!iam_context_) iam_context_.emplace(run_env(), role(), colors_enabled(), defaults_);
  return *iam_context_;
}

const OTSContext& CommandEnv::ots_context() {
  if (!ots_context_) ots_context_.emplace(run_env(), role(), defaults_, colors_enabled());
  return *ots_context_;
}

const CommandContext& CommandEnv::plain_context(const CliCommand& resource, bool colors) {
  // The first call fixes the resource and colours; later calls get that same record whatever they
  // pass.
  if (!plain_context_) plain_context_.emplace(run_env(), resource, defaults_, colors && colors_enabled());
  return *plain_context_;
}

CommandContext CommandEnv::typed_resource_context() const {
  return CommandContext(run_env(), context_.resource.value_or(CliCommand()), defaults_, colors_enabled());
}

const HelpContext& CommandEnv::help_context() {
  if (!help_context_) {
    help_context_.emplace(typed_resource_context(), context_.command,
                          context_.find_matching_optional_arguments(vocab::help_commands()), context_.role);
  }
  return *help_context_;
}

const MaintenanceContext& CommandEnv::maintenance_context() {
  if (!maintenance_context_) {
    maintenance_context_.emplace(typed_resource_context(), context_.command,
                                 context_.find_matching_optional_arguments(vocab::maintenance_commands()),
                                 context_.role);
  }
  return *maintenance_context_;
}

SessionManager& CommandEnv::session_manager() {
  // Held for the whole construction, so two threads cannot each make a manager. The provider
  // factory comes first because the manager is given its instance.
  std::lock_guard manager(manager_lock_);
  if (!session_manager_) {
    const CLIDefaults defaults = defaults_.value_or(CLIDefaults::unconfigured());
    provider_factory_ = std::make_unique<SessionProviderFactory>(defaults, sign_in_from(context_.command));
    session_manager_ = std::make_unique<SessionManager>(defaults, provider_factory_->instance());
  }
  return *session_manager_;
}

const aws::Session& CommandEnv::environment_session() {
  // The environment lock is always taken before the manager lock (inside session_manager()).
  std::lock_guard env(env_lock_);
  // A second thread waits for the lock and then finds the session set, so it is fetched once.
  if (!environment_session_) environment_session_ = session_manager().get_session(environment(), false);
  return *environment_session_;
}

void CommandEnv::sign_in() {
  // May ask for MFA or an SSO sign-in; the result comes back from the session cache when
  // the environment session is asked for.
  session_manager().get_session(environment(), false);
}

const std::optional<std::map<std::string, aws::Session>>& CommandEnv::all_sessions() {
  // Without --all-profiles the member stays empty, and that empty optional is the answer.
  if (context_.all_profiles && !all_sessions_) {
    all_sessions_ = collect_sessions<aws::Session>(
        defaults_.value_or(CLIDefaults::unconfigured()), role(),
        [this](const GlobalEnvironment& env) { return session_manager().get_session(env, false); });
  }
  return all_sessions_;
}

EnvServices& CommandEnv::services() {
  // If building throws, the once flag stays unset and the next call tries again. The session goes
  // in as a callback that returns a copy, so it is fetched when EnvServices asks for it.
  std::call_once(services_once_, [this] {
    EnvServicesOptions options;
    options.cache_name = context_.resource ? context_.resource->name() : std::string("default");
    options.role = role();
    options.profile = context_.args.text(vocab::PROFILE.standardized_name());
    options.run_env = run_env();
    services_ = std::make_unique<EnvServices>([this] { return environment_session(); }, std::move(options));
  });
  return *services_;
}

void CommandEnv::open_config_services() {
  // Any MFA or SSO question is settled here on the calling thread, before the pool below needs the
  // session.
  sign_in();
  warm_up({[this] { ssm(); }, [this] { kms(); }});
  // These calls are made for their effect: each accessor builds its object now, so the command
  // finds it ready.
  ssm();
  config_service();
  services().config_dao();
  kms();
  view();
  audit();
  replication();
  session_manager();
  completer();
}

ServiceRegistry& CommandEnv::registry() {
  if (!registry_) registry_ = std::make_unique<ServiceRegistry>(sessions_of(session_manager()));
  return *registry_;
}

const OTSService& CommandEnv::ots() {
  if (!ots_) ots_ = registry().ots_svc(environment());
  return *ots_;
}

std::shared_ptr<const ConfigService> CommandEnv::optional_config_service() {
  // Only NotImplementedError means that there is no provider; other failures pass to the caller.
  try {
    return services().config_service_ptr();
  } catch (const NotImplementedError&) {
    return nullptr;
  }
}

SharedWordCompleter& CommandEnv::completer() {
  if (!completer_) completer_ = view().get_config_completer();
  return *completer_;
}

}  // namespace zelko
