/*
 * Walks each pairing of the user's roles and regions and asks the registry for that pair's config
 * service to list its parameter names. The returned names are dropped, since the call is made only
 * for its effect.
 */
#include "commands/config/build_cache.hpp"

#include <iostream>

namespace zelko {

BuildCache::BuildCache(SessionManager* session_manager, std::shared_ptr<ServiceRegistry> registry,
                       bool colors_enabled, std::shared_ptr<const ConfigContext> context)
    : ConfigCommand(vocab::BUILD_CACHE, colors_enabled, std::move(context)),
      session_manager_(session_manager),
      registry_(std::move(registry)),
      out_(colors_enabled) {}

void BuildCache::execute() {
  run_tracked([this] {
    const CLIDefaults defaults = config_context_->defaults.value_or(CLIDefaults::unconfigured());
    const auto& roles = defaults.assumable_roles;
    const auto& regions = defaults.enabled_regions;
    // The count is a product: 3 roles and 2 regions announce 6. With no roles or no regions it is
    // 0 and the loops do nothing.
    out_.notify("Found " + std::to_string(roles.size() * regions.size()) + " caches to build.");
    for (const auto& role : roles) {
      for (const auto& region : regions) {
        std::cout << "Building cache for Role: " << role.role_name() << " and region: " << region << std::endl;
        registry_->config_svc(GlobalEnvironment{role, region})->get_parameter_names();
      }
    }
  });
}

}  // namespace zelko
