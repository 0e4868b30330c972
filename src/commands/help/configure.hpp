#pragma once
// `zelko --configure`: sets zelko up for a user from nothing and saves the defaults record.

#include <memory>

#include "commands/command.hpp"
#include "commands/zelko_setup.hpp"

namespace zelko {

class Configure final : public HelpCommand {
 public:
  explicit Configure(CommandEnv& env);
  void execute() override;
  // The whole flow; gives the saved record.
  CLIDefaults configure();

 private:
  ZelkoSetup setup_;
};

}  // namespace zelko
