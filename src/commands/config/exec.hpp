#pragma once
// `zelko config exec` and `zelko config export`: the parameters under some prefixes, as the
// environment of a program or as a file in a standard format, for scripts, Makefiles and CI
// jobs. Neither asks anything: every input comes from the command line.

#include <memory>
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "data/ssm_dao.hpp"
#include "svc/config_view.hpp"
#include "util/export_formats.hpp"

namespace zelko {

// Reads the decrypted values of every parameter under each prefix the role may see, the
// batches of each prefix in parallel, and maps them to variables (see map_to_env). Ends the
// run with a message for a missing, malformed or unauthorised prefix and for a name clash.
class ParameterEnvironment {
 public:
  ParameterEnvironment(const SsmDao& ssm, const RBACLimitedConfigView& view,
                       bool colors_enabled);
  EnvSet read(const std::vector<std::string>& prefixes) const;

 private:
  std::vector<std::pair<std::string, std::string>> read_prefix(const std::string& prefix) const;

  const SsmDao* ssm_;
  const RBACLimitedConfigView* view_;
  bool colors_;
};

class Exec final : public ConfigCommand {
 public:
  explicit Exec(CommandEnv& env);
  // Replaces the process with the program; returns only by throwing ExitRequest.
  void execute() override;

 private:
  ParameterEnvironment source_;
};

class Export final : public ConfigCommand {
 public:
  explicit Export(CommandEnv& env);
  void execute() override;

 private:
  ParameterEnvironment source_;
};

}  // namespace zelko
