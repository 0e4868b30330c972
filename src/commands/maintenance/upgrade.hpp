#pragma once
// `zelko --upgrade`: installs the published release the way this operating system allows.
// Counted as usage but never shows the version notice; it is about versions already.

#include <memory>

#include "commands/command.hpp"
#include "obs/upgrade_manager.hpp"
#include "obs/version_tracker.hpp"
#include "svc/config_service.hpp"
#include "io/utils.hpp"

namespace zelko {

class Upgrade final : public MaintenanceCommand {
 public:
  // Fetches the published version details; a failure there ends the run like any error.
  Upgrade(const MaintenanceContext& context, std::shared_ptr<const ConfigService> config);
  void execute() override;

 private:
  void upgrade();
  // Installs the published release the way this operating system allows; false when nothing
  // was installed.
  bool install(const std::string& version);

  VersionTracker tracker_;
  UpgradeManager manager_;
  bool install_error_ = false;
};

}  // namespace zelko
