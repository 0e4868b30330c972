#pragma once
// Pieces the single-parameter commands share: telling a KMS decryption denial from a denial
// of the parameter itself, and the question of type and encryption key before a write.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "aws/errors.hpp"
#include "commands/contexts.hpp"
#include "data/run_env.hpp"
#include "data/ssm_dao.hpp"
#include "io/color.hpp"
#include "io/output.hpp"
#include "io/utils.hpp"
#include "svc/config_view.hpp"
#include "svc/parameter_write.hpp"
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
// For a parameter that exists (`current`), its type and key are what Enter keeps; making a
// SecureString plain text takes a second, explicit yes after saying what that exposes, and
// without it the value stays a secret.
TypeAndKey choose_type_and_key(const RBACLimitedConfigView& view, const RunEnv& run_env, const Output& out,
                               const std::string& name, const std::optional<ParameterState>& current);

// The write the answers describe: `choice` with the value and description.
ParameterState proposed_state(const std::string& value, const std::string& description, const TypeAndKey& choice);

// Ends the run (status 1) with the refusal when `name` may not be written by a user.
void refuse_back_end_name(const Utils& utils, const std::string& name);

// "['/app/', '/shared/']": the namespaces a denied user may work under, for the denial messages.
std::string authorized_namespaces_text(const RBACLimitedConfigView& view);

// The root of the application namespaces: the user's configured one, else "/app".
std::string service_root(const CommandContext& context);

// The zelko.json file of a config command: --config, else the one found from here upwards.
std::string config_path(const ConfigContext& context);
// The names Parameter Store lists under a namespace.
std::set<std::string> listed_names(const SsmDao& ssm, const std::string& ns);

// Asks for a parameter name (or prefix), completing from the run's names.
std::string ask_parameter_name(const SharedWordCompleter& completer, const Color& c, const std::string& question);

// A time in ms since the epoch in the local time zone, formatted by strftime; the number
// itself when it cannot be.
std::string local_time_text(long long millis, const char* format);

// A yes/no asked as a plain line: true for "y" in either case, or for an empty answer when
// `empty_is_yes`; anything else is no.
bool plain_yes(const std::string& prompt, bool empty_is_yes);

}  // namespace zelko
