#include "commands/maintenance/version.hpp"

#include "commands/command_env.hpp"
#include "obs/version_tracker.hpp"

namespace zelko {

Version::Version(const MaintenanceContext& context) : MaintenanceCommand(vocab::VERSION_FLAG, context) {}

void Version::execute() {
  run_tracked([this] { VersionTracker::check_version(c_); }, false);
}

std::unique_ptr<Command> build_version(CommandEnv& env) {
  // Signs in when a provider is selected, as --upgrade does.
  env.optional_config_service();
  return std::make_unique<Version>(env.maintenance_context());
}

}  // namespace zelko
