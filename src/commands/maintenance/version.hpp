#pragma once
// `zelko --version`: this version and the published one. Counted as usage but never shows the
// version notice; it is about versions already.

#include "commands/command.hpp"

namespace zelko {

class Version final : public MaintenanceCommand {
 public:
  explicit Version(const MaintenanceContext& context);
  void execute() override;
};

}  // namespace zelko
