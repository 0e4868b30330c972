/*
 * Compares the running version with the published one and, when they differ and the cloud version
 * permits it, replaces the local installation. upgrade() decides whether to go on and asks before
 * a downgrade; install() then chooses the target by operating system. A failed installation comes
 * back to upgrade() through install_error_, which decides the exit status after the closing advice
 * is printed.
 */
#include "commands/maintenance/upgrade.hpp"

#include <iostream>

#include "build_settings.hpp"
#include "commands/command_env.hpp"
#include "io/input.hpp"

namespace zelko {

Upgrade::Upgrade(const MaintenanceContext& context, std::shared_ptr<const ConfigService> config)
    : MaintenanceCommand(vocab::UPGRADE, context),
      tracker_(std::move(config)) {}

void Upgrade::execute() {
  run_tracked([this] { upgrade(); }, false);
}

void Upgrade::upgrade() {
  const ZelkoVersionDetails details = tracker_.details();
  if (manager_.is_package_manager_install()) {
    out_.error("zelko was installed with pip, the Python package manager, and must be upgraded with pip.");
    out_.print("To upgrade zelko, run: [[pip install --upgrade zelko]]");
    out_.print(std::string("Installations made with pip do not support automatic upgrades; Homebrew, one-line and "
                           "manual installations do. See the installation guide: ") +
               INSTALL_URL);
    return;
  }
  // install() dereferences install_path() on Linux and Windows, and this check is what makes that
  // valid.
  if (!manager_.install_path()) {
    utils_.error_exit(
        "Unable to detect local zelko installation. Please reinstall zelko and follow one of the recommended "
        "installation procedures.");
  }

  const std::string published = details.version;
  const std::string current = tracker_.current_version();
  // An exact text comparison: "1.2" and "1.2.0" would count as different and go on to the checks
  // below.
  if (published == current) {
    out_.success("You are currently using the latest version of [[zelko]]: [[" + current + "]]");
    return;
  }
  // The last branch is reached when the versions differ, no upgrade is offered and the cloud is
  // compatible. That is taken to mean the local version is ahead, such as 2.1.0 against a
  // published 2.0.0.
  if (tracker_.upgrade_available()) {
    out_.notify_h2("New version: [[" + published + "]] is more recent than your version: [[" + current + "]]");
  } else if (!tracker_.cloud_version_compatible_with_upgrade()) {
    out_.notify_h2("Version [[" + published +
                   "]] of the Zelko CLI is available but your current version of Zelko "
                   "Cloud ([[" +
                   tracker_.current_cloud_version() +
                   "]]) is not compatible. Your administrator must first update ZelkoCloud to at least version: "
                   "[[" +
                   tracker_.required_cloud_version() + "]] before you can upgrade Zelko.");
    return;
  } else {
    out_.notify_h2("Your version: [[" + current +
                   "]] is more recent then the current recommended version of zelko: [[" + published + "]]");
    // Accepting falls through to the same install call as an upgrade, so going back to an older
    // version takes no separate path.
    if (!Input::y_n_input("Would you like to revert to the current recommended version of zelko?", true)) return;
  }

  if (install(published)) {
    out_.success("Installation successful! Exiting. Rerun `[[zelko]]` to use the latest version!");
    return;
  }
  // Three outcomes lead here: the user declined to leave Homebrew, no operating system branch
  // matched, or an UpgradeError was caught. Only the last sets install_error_ and so ends with
  // status 1.
  out_.warn(
   std::string("\nUpgrade may not have been successful. Check by re-running [[`zelko` --version]] to see if "
               "it was. If it wasn't, please reinstall [[`zelko`]]. See ") +
   INSTALL_URL + ".");
  // An installation that broke down must not look like success to a script.
  if (install_error_) throw ExitRequest{1};
}

bool Upgrade::install(const std::string& version) {
  try {
    if (Utils::is_mac()) {
      std::cout << "\nMacOS auto-upgrade is supported. Performing auto-upgrade." << std::endl;
      if (manager_.is_brew_install()) {
        out_.notify_h2("Homebrew installation detected!");
        std::cout << "This upgrade process will not remove your brew installation but will instead unlink it. Going "
                     "forward you will no longer need homebrew to manage zelko. Continuing is recommended.\n"
                  << std::endl;
        if (!Input::y_n_input("Continue? ", true)) {
          out_.print(std::string("\n[[Auto-upgrade aborted. To upgrade through brew run:]] \n-> brew upgrade ") +
                     BREW_FORMULA);
          out_.warn(
           "\n\nYou may continue to manage [[zelko]] through Homebrew, but doing so will limit some upcoming "
           "functionality around canary releases, rollbacks, and dynamic version-swapping.");
          // install_error_ stays unset, because declining is a choice and not a breakdown.
          return false;
        }
      }
      // The target is fixed on macOS, whereas Linux and Windows install to the path the manager
      // detected.
      manager_.install_onedir("/usr/local/bin/zelko", version, "Darwin");
      return true;
    }
    if (Utils::is_linux()) {
      std::cout << "\nLinux auto-upgrade is supported. Performing auto-upgrade." << std::endl;
      manager_.install_onedir(*manager_.install_path(), version, "Linux");
      return true;
    }
    if (Utils::is_windows()) {
      std::cout << "\nWindows auto-upgrade is supported. Performing auto-upgrade." << std::endl;
      manager_.install_onedir(*manager_.install_path(), version, "Windows");
      return true;
    }
  } catch (const UpgradeImpossible& e) {
    // Nothing was fetched or changed: the closing advice to check the installation would mislead.
    out_.error(e.what());
    // Thrown from inside a handler, so the UpgradeError handler below cannot catch it and
    // upgrade() is left at once.
    throw ExitRequest{1};
  } catch (const UpgradeError& e) {
    out_.error(e.what());
    // Kept as a flag instead of thrown here, so that upgrade() can still print its advice before
    // it exits.
    install_error_ = true;
  }
  return false;
}

std::unique_ptr<Command> build_upgrade(CommandEnv& env) {
  auto config = env.optional_config_service();
  return std::make_unique<Upgrade>(env.maintenance_context(), std::move(config));
}

}  // namespace zelko
