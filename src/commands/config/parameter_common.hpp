#pragma once
// Pieces the single-parameter commands share: telling a KMS decryption denial from a denial
// of the parameter itself, and the question of type and encryption key before a write.

#include <optional>
#include <string>
#include <string_view>

#include "aws/errors.hpp"
#include "commands/contexts.hpp"
#include "data/run_env.hpp"
#include "svc/config_view.hpp"
#include "util/back_end_names.hpp"

namespace zelko {

using aws::is_access_denied;
using aws::is_decryption_denied;
bool is_parameter_not_found(const aws::AwsServiceError& e);

struct TypeAndKey {
  std::string type;                   // "String" or "SecureString"
  std::optional<std::string> key_id;  // only for SecureString
};

// Asks whether the value is a secret and, for a secret, which of the role's keys encrypts it
// (no question when the role has one key). Ends the run when the role may use no key at all.
TypeAndKey choose_type_and_key(const RBACLimitedConfigView& view, const RunEnv& run_env);

// "['/app/', '/shared/']": the namespaces a denied user may work under, for the denial messages.
std::string authorized_namespaces_text(const RBACLimitedConfigView& view);

// The root of the application namespaces: the user's configured one, else "/app".
std::string service_root(const CommandContext& context);

// A yes/no asked as a plain line: true for "y" in either case, or for an empty answer when
// `empty_is_yes`; anything else is no.
bool plain_yes(const std::string& prompt, bool empty_is_yes);

}  // namespace zelko
