/*
 * Builds the record of one invocation from the parsed command line and the chosen role. The
 * constructor copies the options that commands ask for most directly into named fields, while the
 * full arguments stay in args for the lookups by option. Both lookup methods and the boolean
 * fields use the same test, is_set_true, so they agree on what counts as set.
 */
#include "commands/zelko_context.hpp"

#include "io/colour_output.hpp"
#include "io/utils.hpp"

namespace zelko {

// The body reads args and selected_role, since the parameters they came from have already been
// moved from.
ZelkoContext::ZelkoContext(std::optional<CliCommand> res, std::optional<CliCommand> cmd, RunEnv env,
                           std::optional<AssumableRole> selected, ParsedArgs parsed)
    : resource(std::move(res)),
      command(std::move(cmd)),
      args(std::move(parsed)),
      run_env(std::move(env)),
      selected_role(std::move(selected)) {
  // With no selected role, role stays empty too.
  if (selected_role) role = selected_role->role;
  // An option that was not given leaves its field empty, which describe prints as None.
  ci_config_path = args.text(vocab::CONFIG_OPT.standardized_name());
  from_path = args.text(vocab::FROM.standardized_name());
  out_file = args.text(vocab::OUT.standardized_name());
  query_prefix = args.text(vocab::PREFIX.standardized_name());
  profile = args.text(vocab::PROFILE.standardized_name());
  repl = is_set_true(vocab::REPLICATION_ONLY, args);
  point_in_time = is_set_true(vocab::POINT_IN_TIME, args);
  all_profiles = is_set_true(vocab::ALL_PROFILES, args);
  skip_upgrade = is_set_true(vocab::SKIP_UPGRADE, args);
  configure = is_set_true(vocab::CONFIGURE, args);
  version = is_set_true(vocab::VERSION_FLAG, args);
}

bool ZelkoContext::has_optional_arguments(const CliCommand& option) const { return is_set_true(option, args); }

std::vector<CliCommand> ZelkoContext::find_matching_optional_arguments(const CommandList& options) const {
  std::vector<CliCommand> out;
  for (const auto& o : options)
    if (is_set_true(o, args)) out.push_back(o);
  return out;
}

// Absent values print as None and flags as True or False.
std::string ZelkoContext::describe() const {
  auto opt = [](const std::optional<std::string>& v) { return v ? *v : std::string("None"); };
  auto b = [](bool v) { return v ? std::string("True") : std::string("False"); };
  std::string out;
  // Colour is not a field of the record: this line shows the choice in force when describe is
  // called.
  out += "colors_enabled: " + b(colour_output_chosen()) + "\n";
  out += "resource: " + (resource ? resource->name() : std::string("None")) + "\n";
  out += "command: " + (command ? command->name() : std::string("None")) + "\n";
  out += "run_env: " + run_env.env + "\n";
  // A role named admin in the environment dev prints as "admin in dev".
  out += "selected_role: " + (selected_role ? selected_role->role_name() + " in " + selected_role->run_env.env
                                            : std::string("None")) + "\n";
  out += "role: " + (role ? role->role : std::string("None")) + "\n";
  out += "ci_config_path: " + opt(ci_config_path) + "\n";
  out += "from_path: " + opt(from_path) + "\n";
  out += "out_file: " + opt(out_file) + "\n";
  out += "query_prefix: " + opt(query_prefix) + "\n";
  out += "profile: " + opt(profile) + "\n";
  out += "repl: " + b(repl) + ", point_in_time: " + b(point_in_time) + ", all_profiles: " + b(all_profiles) +
         ", skip_upgrade: " + b(skip_upgrade) + ", configure: " + b(configure) + ", version: " + b(version);
  return out;
}

}  // namespace zelko
