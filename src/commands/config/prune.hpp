#pragma once
// The commands that complete the zelko.json workflow around sync: `validate` (does every
// expected name exist?), `prune` (delete what the file no longer mentions, asking first) and
// `generate` (a new file for a second deployment replicating from the first).

#include <memory>
#include <optional>
#include <string>

#include "commands/command.hpp"
#include "commands/config/app_file.hpp"
#include "commands/config/delete.hpp"
#include "data/replication_dao.hpp"
#include "data/ssm_dao.hpp"
#include "io/output.hpp"
#include "io/utils.hpp"

namespace zelko {

class Validate final : public ConfigCommand {
 public:
  explicit Validate(CommandEnv& env);
  void execute() override;

 private:
  const SsmDao* ssm_;
  std::string path_;
  Utils utils_;
  Output out_;
};

class Prune final : public ConfigCommand {
 public:
  // Loads the file at once: a file that cannot be used ends the run before any question.
  explicit Prune(CommandEnv& env);
  void execute() override;

 private:
  void prune_names();
  void prune_mappings();

  const SsmDao* ssm_;
  const ReplicationDao* repl_;
  Delete delete_;
  Utils utils_;
  Output out_;
  AppFile file_;
};

class Generate final : public ConfigCommand {
 public:
  explicit Generate(CommandEnv& env);
  void execute() override;

  // The name proposed for the next deployment of a service: demo-time -> demo-time-2,
  // demo-time-2 -> demo-time-3.
  static std::string proposed_name(const std::string& service);

 private:
  std::string path_;
  Utils utils_;
};

}  // namespace zelko
