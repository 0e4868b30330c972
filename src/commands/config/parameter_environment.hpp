#pragma once
// What `zelko config exec` and `zelko config export` share: the parameters under the prefixes
// of the command line, read as variables.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/contexts.hpp"
#include "data/ssm_dao.hpp"
#include "svc/config_view.hpp"
#include "io/utils.hpp"
#include "util/export_formats.hpp"

namespace zelko {

// The prefix the messages suggest.
inline constexpr const char* EXAMPLE_PREFIX = "/app/demo-time/";

// Every --prefix of the command line, in order.
std::vector<std::string> prefixes_of(const ConfigContext& context);

// Ends the run (naming the parameter and the variable) when a parameter would set a variable
// that steers loaders, shells or interpreters and the command line did not allow that
// variable by name with --allow-env. `consequence` says what did not happen.
void refuse_steering_variables(const EnvSet& variables, const ConfigContext& context, const Utils& utils,
                               std::string_view consequence);

// Reads the decrypted values of every parameter under each prefix the role may see, the
// batches of each prefix in parallel, and maps them to variables (see map_to_env). Ends the
// run with a message for a missing, malformed or unauthorised prefix and for a name clash.
class ParameterEnvironment {
 public:
  ParameterEnvironment(const SsmDao& ssm, const RBACLimitedConfigView& view, const Utils& utils);
  EnvSet read(const std::vector<std::string>& prefixes) const;

 private:
  std::vector<std::pair<std::string, std::string>> read_prefix(const std::string& prefix) const;

  const SsmDao* ssm_;
  const RBACLimitedConfigView* view_;
  const Utils* utils_;
};

}  // namespace zelko
