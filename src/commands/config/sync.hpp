#pragma once
// `zelko config sync`: brings one run environment in line with an application's zelko.json:
// asks for missing values, stores the declared replication and merge mappings, and reports
// what the file no longer mentions. It never deletes anything; prune does.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "commands/config/app_file.hpp"
#include "commands/config/get.hpp"
#include "commands/config/put.hpp"
#include "commands/plan.hpp"
#include "data/replication_dao.hpp"
#include "data/ssm_dao.hpp"
#include "io/output.hpp"
#include "io/utils.hpp"

namespace zelko {

class Sync final : public ConfigCommand {
 public:
  explicit Sync(CommandEnv& env);

  void execute() override;

 private:
  void full_sync(const std::string& path);
  void replication_only_sync(const std::string& path);

  // Asks for each name that has no value and stores it; `before_asking` runs before each
  // question.
  void prompt_missing(const std::vector<std::string>& names, const std::function<void()>& before_asking = {});
  // The stored value read without decryption; nothing when it does not exist.
  std::optional<std::string> stored_value(const std::string& name) const;
  // The names among these known to exist, looked up ten to a request. Empty when the lookup
  // fails: the callers then ask name by name as before, which reports each name's own error.
  std::set<std::string> existing(const std::vector<std::string>& names) const;
  // Stores the "app" mappings of `block` (source -> destination), each checked against the
  // table and its source's existence. Without a namespace the first destination's is used.
  void sync_mappings(const AppJson& block, std::optional<std::string> ns);
  void sync_merge_mappings(const AppJson& merged, const std::string& ns);
  // The mappings of the file's namespace that it no longer declares, from `mappings`, the
  // namespace's mappings as the table holds them.
  void report_stray_mappings(const AppFile& file, const std::vector<ReplicationConfig>& mappings) const;
  void report_stray_template_mappings(const AppJson& block) const;
  void check_expected_names(const AppFile& file);
  // Stores a mapping (through the plan), `existing` being the table's mapping for its
  // destination before.
  void store(const ReplicationConfig& config, const std::optional<ReplicationConfig>& existing);
  // `message` with its [[ ]] marks in `highlight_color`, the rest in `text_color`.
  void paint(const std::string& message, const std::string& text_color, const std::string& highlight_color) const;

  const SsmDao* ssm_;
  const ReplicationDao* repl_;
  PlanOptions options_;
  Plan plan_;
  Get get_;
  Put put_;
  std::string root_;
  bool errors_ = false;
  // Names this run has seen stored, so a later check need not ask for them again.
  std::set<std::string> validated_;
  // Mappings this run has stored (or tried to).
  int stores_ = 0;
};

}  // namespace zelko
