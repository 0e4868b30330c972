/*
 * Copies the parsed options of a config command into named fields, so that commands can read them
 * without looking up option names.
 */
#include "commands/contexts.hpp"

namespace zelko {

ConfigContext::ConfigContext(RunEnv env, Role r, ParsedArgs parsed, std::optional<CLIDefaults> d, bool colors)
    : CommandContext(std::move(env), vocab::CONFIG, std::move(d), colors), role(std::move(r)), args(std::move(parsed)) {
  // Reads the args member, since parsed has been moved from by now.
  ci_config_path = args.text(vocab::CONFIG_OPT.standardized_name());
  from_path = args.text(vocab::FROM.standardized_name());
  out_file = args.text(vocab::OUT.standardized_name());
  prefix = args.text(vocab::PREFIX.standardized_name());
  profile = args.text(vocab::PROFILE.standardized_name());
  replication_only = args.flag(vocab::REPLICATION_ONLY.standardized_name());
  // Both fields carry the same flag and have to agree.
  repl = replication_only;
  point_in_time = args.flag(vocab::POINT_IN_TIME.standardized_name());
  all_profiles = args.flag(vocab::ALL_PROFILES.standardized_name());
  skip_upgrade = args.flag(vocab::SKIP_UPGRADE.standardized_name());
}

}  // namespace zelko
