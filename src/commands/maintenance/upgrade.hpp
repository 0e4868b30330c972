#pragma once
// The maintenance commands: `zelko --version` and `zelko --upgrade`. Both are counted as
// usage but never show the version notice; they are about versions already.

#include <memory>

#include "commands/command.hpp"
#include "obs/upgrade_manager.hpp"
#include "obs/version_tracker.hpp"
#include "svc/config_service.hpp"
#include "io/utils.hpp"

namespace zelko {

class Version final : public MaintenanceCommand {
 public:
  explicit Version(const MaintenanceContext& context);
  void execute() override;
};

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

  bool colors_;
  VersionTracker tracker_;
  UpgradeManager manager_;
  Utils utils_;
  Output output_;
  bool install_error_ = false;
};

}  // namespace zelko
