#include "auth/kept_key.hpp"

#include <cerrno>
#include <vector>

#include <openssl/crypto.h>

#if defined(__linux__)
#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zelko::kept_key {

#if defined(__linux__)

namespace {

constexpr const char* KEY_TYPE = "user";

// Possessor and owner: view, read, write, search, link, set attributes; group and others:
// nothing. (KEY_POS_* and KEY_USR_* of keyutils.)
constexpr unsigned long OWNER_ONLY = 0x3f3f0000UL;

long find(const std::string& description) {
  return ::syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_USER_KEYRING, KEY_TYPE, description.c_str(), 0);
}

}  // namespace

bool available() {
  // Asking for the user keyring's id (without creating anything new) tells whether the
  // system call is there and allowed.
  return ::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_USER_KEYRING, 1) >= 0;
}

bool keep(const std::string& description, const std::string& secret, std::chrono::seconds lifetime) {
  const long id = ::syscall(SYS_add_key, KEY_TYPE, description.c_str(), secret.data(), secret.size(),
                            KEY_SPEC_USER_KEYRING);
  if (id < 0) return false;
  const long seconds = lifetime.count() < 1 ? 1 : static_cast<long>(lifetime.count());
  if (::syscall(SYS_keyctl, KEYCTL_SETPERM, id, OWNER_ONLY) != 0 ||
      ::syscall(SYS_keyctl, KEYCTL_SET_TIMEOUT, id, seconds) != 0) {
    // A key that cannot be bounded in time or closed to others is not kept at all.
    ::syscall(SYS_keyctl, KEYCTL_INVALIDATE, id);
    ::syscall(SYS_keyctl, KEYCTL_UNLINK, id, KEY_SPEC_USER_KEYRING);
    return false;
  }
  return true;
}

std::optional<std::string> read(const std::string& description) {
  const long id = find(description);
  if (id < 0) return std::nullopt;
  std::vector<char> buffer(256);
  for (;;) {
    const long size = ::syscall(SYS_keyctl, KEYCTL_READ, id, buffer.data(), buffer.size());
    if (size < 0) {
      OPENSSL_cleanse(buffer.data(), buffer.size());
      return std::nullopt;
    }
    if (static_cast<std::size_t>(size) <= buffer.size()) {
      std::string out(buffer.data(), static_cast<std::size_t>(size));
      OPENSSL_cleanse(buffer.data(), buffer.size());
      return out;
    }
    OPENSSL_cleanse(buffer.data(), buffer.size());
    buffer.resize(static_cast<std::size_t>(size));
  }
}

void forget(const std::string& description) {
  const long id = find(description);
  if (id < 0) return;
  if (::syscall(SYS_keyctl, KEYCTL_INVALIDATE, id) != 0) ::syscall(SYS_keyctl, KEYCTL_UNLINK, id, KEY_SPEC_USER_KEYRING);
}

#else

bool available() { return false; }
bool keep(const std::string&, const std::string&, std::chrono::seconds) { return false; }
std::optional<std::string> read(const std::string&) { return std::nullopt; }
void forget(const std::string&) {}

#endif

}  // namespace zelko::kept_key
