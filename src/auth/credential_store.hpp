#pragma once
// A place where secrets are kept by service name and user name: the operating system's
// credential store, or zelko's own encrypted file. Failures of the platform store propagate
// as errors; a missing entry is not a failure.

#include <memory>
#include <optional>
#include <string>

namespace zelko {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::optional<std::string> get_password(const std::string& service, const std::string& user) = 0;
  virtual void set_password(const std::string& service, const std::string& user, const std::string& password) = 0;
  // Whether there was an entry to remove.
  virtual bool delete_password(const std::string& service, const std::string& user) = 0;
};

// The platform stores. Each factory exists on every platform so callers need no conditional
// code, but fails with std::runtime_error where its store does not exist.
std::unique_ptr<CredentialStore> make_windows_credential_store();
std::unique_ptr<CredentialStore> make_macos_keychain_store();

}  // namespace zelko
