#pragma once
// `zelko config put`: stores parameters typed at the terminal or read from files. put_param
// is also how sync writes.

#include <memory>
#include <optional>
#include <string>

#include "commands/command.hpp"
#include "commands/config/get.hpp"
#include "data/ssm_dao.hpp"
#include "io/output.hpp"
#include "svc/config_view.hpp"

namespace zelko {

class Put final : public ConfigCommand {
 public:
  // A value starting with this, in any case, names a file whose contents are stored.
  static constexpr const char* FILE_PREFIX = "file://";

  explicit Put(CommandEnv& env);

  void execute() override;

  // Stores one parameter, or keeps storing while the user says yes when `loop` is set. With a
  // key the name question is skipped on the first pass.
  void put_param(std::optional<std::string> key = std::nullopt, bool loop = false, bool display_hints = true);
  // True when some name the role sees lies below `name`, i.e. `name` is a directory.
  bool parameter_is_existing_dir(const std::string& name) const;

 private:
  // Asks for a name until one that is not a directory is given.
  std::string ask_name() const;
  // The copy source's value and description, when sync runs with a namespace to copy from.
  ValueAndDescription copy_source_defaults(const std::string& name) const;
  // The typed value, or the contents of the file it names; read hidden when `hidden`.
  std::string ask_value(const std::string& name, const std::optional<std::string>& dflt, bool hidden) const;
  // One pass over a chosen name: the value, description, type and key, then the write (none
  // when nothing would change). Service errors are reported and mark the run failed.
  void write(const std::string& name, const ValueAndDescription& copy_source);

  const SsmDao* ssm_;
  const RBACLimitedConfigView* view_;
  Get get_;
  std::optional<std::string> copy_from_;
  // Set when a write of this run failed: the loop goes on, but the run must not end as a success.
  bool write_failed_ = false;
};

}  // namespace zelko
