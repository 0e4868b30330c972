#pragma once
// What writing one parameter would change, decided in one place for every front end (the
// terminal's put and edit, the web page's editor): whether the write is new, changes nothing,
// updates, or would turn a secret into plain text; and which names no user may write.

#include <optional>
#include <string>
#include <string_view>

#include "data/ssm_dao.hpp"

namespace zelko {

// A parameter as it is, or as a write would leave it.
struct ParameterState {
  std::string value;
  std::string description;           // "" when it has none
  std::string type;                  // "String", "StringList" or "SecureString"
  std::optional<std::string> key_id;  // the KMS key of a SecureString
};

enum class WriteChange {
  create,          // no such parameter yet
  none,            // same value, description, type and key: writing would only add a version
  update,          // a new version that keeps the value as protected as it was (or more)
  exposes_secret,  // a SecureString would be stored as plain text
};

// The newest version of `name`, decrypted; nothing when it does not exist. Service errors
// (access denied, the key refused) reach the caller.
std::optional<ParameterState> current_parameter(const SsmDao& ssm, const std::string& name);

// What writing `proposed` over `current` (nothing: the parameter does not exist) would do.
// Keys are compared as KMS identifies them: a key id and an ARN ending in it are the same key.
WriteChange classify_write(const std::optional<ParameterState>& current, const ParameterState& proposed);

// Whether two KMS key references (id, ARN or alias, with or without its ARN) name the same key.
bool same_kms_key(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Why the user may not write `name` as a single parameter, or nothing when they may. Only
// Zelko Cloud writes under its own namespace (/zelko/); a user's write there would bypass the
// back end, vanish from every list and could break every user of the account.
std::optional<std::string> refuse_parameter_name(std::string_view name);

// What turning the SecureString `name` into plain text means, for the confirming question.
std::string secret_exposure_warning(const std::string& name);

// Told to the user when a write would change nothing and so was not sent.
std::string unchanged_write_notice(const std::string& name);

}  // namespace zelko
