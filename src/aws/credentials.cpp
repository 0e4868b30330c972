/*
 * Builds a one-line description of credentials that leaves out the secret key and session token.
 */
#include "aws/credentials.hpp"

namespace zelko::aws {

std::string Credentials::describe() const {
  std::string text = "access key " + (access_key_id.empty() ? std::string("(none)") : access_key_id);
  if (temporary()) text += " (temporary)";
  if (!source.empty()) text += " from " + source;
  return text;
}

}  // namespace zelko::aws
