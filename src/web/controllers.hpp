#pragma once
// The API controllers of the web interface, one per page family of the browser application.

#include <memory>

#include "web/console.hpp"
#include "web/controller.hpp"

namespace zelko::web {

class UserController final : public Controller {
 public:
  UserController(ServiceRegistry& registry, CLIDefaults defaults);
  // The user as the server started with it: name, role, assumable roles, enabled regions.
  const nlohmann::ordered_json& user() const { return user_; }

 private:
  // The roles the browser may choose from, and that a sign-in renews.
  std::vector<AssumableRole> roles_;
  nlohmann::ordered_json user_;
};

class ConfigController final : public Controller {
 public:
  ConfigController(ServiceRegistry& registry, CLIDefaults defaults);

  // Where comparisons of a namespace across environments read each environment: by default
  // Parameter Store itself, through the registry's services; a drift comparison that keeps its
  // own snapshots can take its place. Set before the server starts.
  void use_snapshot_source(SnapshotSource source) { snapshots_ = std::move(source); }

 private:
  void add_console_routes();
  SnapshotSource live_snapshots(bool refresh) const;
  SnapshotSource snapshots_;
  // The environments a comparison reads: every role of the user, in the request's region.
  std::vector<AssumableRole> roles_;
};

class MaintenanceController final : public Controller {
 public:
  MaintenanceController(ServiceRegistry& registry, CLIDefaults defaults);
};

class AuditController final : public Controller {
 public:
  AuditController(ServiceRegistry& registry, CLIDefaults defaults);
};

class UsageController final : public Controller {
 public:
  UsageController(ServiceRegistry& registry, CLIDefaults defaults);
};

class InvestigationController final : public Controller {
 public:
  InvestigationController(ServiceRegistry& registry, CLIDefaults defaults);
};

class OTSController final : public Controller {
 public:
  OTSController(ServiceRegistry& registry, CLIDefaults defaults);
};

// The paging parameters of a request applied to a list of records: sorted by the field
// `sort-key` (ascending for "asc"), then the page `page` of `size` items.
struct Paging {
  long long page = 0;
  long long size = 15;
  std::string sort_key = "time";
  bool ascending = true;

  static Paging of(const Controller& c, const std::string& default_sort_key = "time");
  nlohmann::json sorted(nlohmann::json items) const;
  nlohmann::json page_of(const nlohmann::json& sorted_items) const;
};

// A record matches a filter when the text of one of its fields contains it.
bool record_matches(const nlohmann::json& record, const std::optional<std::string>& filter);

}  // namespace zelko::web
