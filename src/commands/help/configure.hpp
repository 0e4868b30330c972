#pragma once
// `zelko --configure`: sets zelko up for a user from nothing and saves the defaults record.

#include <memory>

#include "commands/command.hpp"
#include "commands/zelko_setup.hpp"

namespace zelko {

class Configure final : public HelpCommand {
 public:
  Configure(std::shared_ptr<const HelpContext> context, bool colors_enabled, std::shared_ptr<ZelkoSetup> setup);
  void execute() override;
  // The whole flow; gives the saved record.
  CLIDefaults configure();

 private:
  std::shared_ptr<ZelkoSetup> setup_;
};

}  // namespace zelko
