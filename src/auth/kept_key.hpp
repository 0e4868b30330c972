#pragma once
// Keeping an unlocked secret for a while in the Linux kernel's keyring of the user, so that
// the next runs within that time need not ask for the password that unlocked it.
//
// The secret is a "user" key in the user keyring (KEY_SPEC_USER_KEYRING) of the running uid,
// under a description naming what it unlocks. The kernel holds it in its own memory, never on
// disk or in swap of a process; it drops it by itself when its timeout passes; its permissions
// let only that uid (and processes possessing it) view, read or search it, and no other uid
// can even find it: each uid has a user keyring of its own. Where the kernel offers no keyring
// (another system, a container without the key syscalls) nothing is kept and every call is a
// quiet no-op.

#include <chrono>
#include <optional>
#include <string>

namespace zelko::kept_key {

// Whether this system can keep keys at all.
bool available();

// Keeps `secret` under `description` for `lifetime` (at least one second), replacing what was
// kept under it. False when it could not be kept.
bool keep(const std::string& description, const std::string& secret, std::chrono::seconds lifetime);

// What is kept under `description`, if anything (and not yet expired).
std::optional<std::string> read(const std::string& description);

// Drops what is kept under `description`.
void forget(const std::string& description);

}  // namespace zelko::kept_key
