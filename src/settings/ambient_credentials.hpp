#pragma once
// Credentials the AWS CLI would find without being told where to look: AWS_PROFILE, keys in
// the environment, a container or web-identity role, a default profile in ~/.aws, or the role
// of the EC2 instance zelko runs on. A user who has not configured zelko but has one of these
// is served as with `--profile`, the way every AWS tool serves them.

#include <optional>
#include <string>

#include "aws/config_files.hpp"

namespace zelko {

// The profile name the run is served under when the environment has credentials: the named
// profile of AWS_PROFILE / AWS_DEFAULT_PROFILE, else "default". Nothing when no source is
// there (the run then ends with the not-configured message as before).
std::optional<std::string> ambient_aws_profile(const aws::EnvLookup& env);

// Marks this run as served by the ambient chain: the session is then built without naming a
// profile, so the AWS CLI's order (environment keys first, then profiles, then roles) decides.
void serve_ambient_credentials();
bool serving_ambient_credentials();

}  // namespace zelko
