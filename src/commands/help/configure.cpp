#include "commands/help/configure.hpp"

#include <iostream>

#include "io/utils.hpp"
#include "commands/command_env.hpp"

namespace zelko {

Configure::Configure(CommandEnv& env)
    : HelpCommand(vocab::CONFIGURE, env.help_context()), setup_(env.context().command) {}

CLIDefaults Configure::configure() {
  // A configure run starts from nothing: sessions, defaults and cached configuration made for
  // another user or provider must not leak into this one. The settings file and the stored
  // passwords stay; they supply the answers offered.
  Utils::wipe_vaults();
  Utils::wipe_defaults();
  Utils::wipe_config_cache();
  CLIDefaults defaults = ZelkoSetup::get_defaults();
  setup_.configure_auth(defaults, true);
  setup_.configure_extras(defaults);
  // Saved now so that a run that fails later still keeps the sign-in choices.
  ZelkoSetup::save_defaults(defaults);
  setup_.configure_roles(defaults);
  setup_.configure_preferences(defaults);
  setup_.configure_zelko_defaults(defaults);
  ZelkoSetup::save_defaults(defaults);
  const Color c = Utils::default_colors(Utils::is_mac());
  std::cout << c.fg_gr << "\nSetup successful! Enjoy zelko!" << c.rs << std::endl;
  return defaults;
}

void Configure::execute() {
  run_tracked([this] { configure(); });
}

std::unique_ptr<Command> build_configure(CommandEnv& env) { return std::make_unique<Configure>(env); }

}  // namespace zelko
