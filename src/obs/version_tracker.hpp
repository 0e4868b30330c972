#pragma once
// The recommended release, as the observability API publishes it: the occasional notice
// before a command, `zelko --version`, and the version arithmetic `zelko --upgrade` decides by.

#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "io/color.hpp"
#include "svc/config_service.hpp"
#include "util/memo.hpp"

namespace zelko {

// major.minor.patch; the letters "a" and "b" around the patch number are ignored.
struct ZelkoVersion {
  long long major = 0, minor = 0, patch = 0;

  // ValueError for text that is not three whole numbers in that form.
  static ZelkoVersion parse(const std::string& text);
  auto operator<=>(const ZelkoVersion&) const = default;
};

struct ZelkoVersionDetails {
  std::string version;
  int notify_chance = 0;  // percent
  std::string changelog;
  std::string cloud_version_requirement;

  // ValueError when the answer lacks a usable version, changelog or cloud requirement.
  static ZelkoVersionDetails from_json(const nlohmann::json& answer);
};

// The changelog from the heading of `published` to just before the last heading of `current`,
// trailing white space removed; or the notice that it could not be found.
std::string changes_from(const std::string& changelog, const std::string& published, const std::string& current);

class VersionTracker {
 public:
  static constexpr int UPGRADE_CHECK_PERCENTAGE = 5;
  static constexpr const char* DISABLE_VARIABLE = "ZELKO_DISABLE_VERSION_CHECK";
  static constexpr const char* BEFORE_UPGRADING_MESSAGE =
      "Before upgrading you must configure Zelko to ensure your version of the Zelko CLI will be compatible your "
      "installed version of Zelko Cloud. Please run `zelko --configure` before trying again. If you do not have an "
      "installed version of Zelko Cloud, you may log into the Zelko Sandbox and try again. `zelko login sandbox`. "
      "Good luck!";

  using Fetch = std::function<ZelkoVersionDetails()>;
  using Draw = std::function<int()>;  // a whole number from 1 to 100

  // The config service is needed only for the Zelko Cloud version of the environment.
  explicit VersionTracker(std::shared_ptr<const ConfigService> config = nullptr, Fetch fetch = nullptr);

  // The published details, memoised for 100 seconds.
  static ZelkoVersionDetails get_version();
  // `zelko --version`.
  static void check_version(const Color& c, std::ostream& out = std::cout, const Fetch& fetch = get_version);
  static void print_new_version_msg(const Color& c, const ZelkoVersionDetails& details, bool print_version_text = true,
                                    std::ostream& out = std::cout);
  static void print_changes(const Color& c, const ZelkoVersionDetails& details, std::ostream& out = std::cout);
  // True when `newer` is older than `current`.
  static bool is_rollback(const std::string& current, const std::string& newer);

  // Runs `body`, first telling the user, now and then, that another version is recommended.
  static void notify_user(const Color& c, const std::function<void()>& body);
  static void notify_user(const Color& c, const std::function<void()>& body, const Fetch& fetch, const Draw& draw,
                          std::ostream& out);

  std::string current_version() const;
  // The environment's "/zelko/cloud/version"; without a config service the run ends.
  std::string current_cloud_version();
  std::string required_cloud_version();
  bool cloud_version_compatible_with_upgrade();
  // Zelko Cloud is compatible (checked first) and the published version is newer.
  bool upgrade_available();
  ZelkoVersionDetails details();

 private:
  std::shared_ptr<const ConfigService> config_;
  Fetch fetch_;
  TimedMemo<int, std::string> cloud_version_memo_;
};

}  // namespace zelko
