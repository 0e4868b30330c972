// The Windows credential manager (wincred): one generic credential per service and user.

#include "auth/credential_store.hpp"

#include <stdexcept>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincred.h>

#include <string>
#include <vector>
#ifdef _MSC_VER
#pragma comment(lib, "advapi32.lib")
#endif
#endif

namespace zelko {

#ifdef _WIN32

namespace {

// Converts in two calls, the first only measuring. The length passed in leaves out the terminating
// zero, so n does too. Empty text returns early because MultiByteToWideChar treats a length of 0
// as an error, and malformed UTF-8 throws instead of being replaced.
std::wstring widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) throw std::runtime_error("Text for the Windows credential manager is not valid UTF-8.");
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Being noreturn, it can end the branches of methods that must otherwise return a value. Callers
// fetch the error code themselves, before another API call can change it.
[[noreturn]] void fail(const char* action, DWORD code) {
  throw std::runtime_error(std::string("Windows credential manager: unable to ") + action + " (error " +
                           std::to_string(static_cast<unsigned long>(code)) + ").");
}

// One credential name per service and user, so several users of one service do not collide.
std::wstring target_of(const std::string& service, const std::string& user) { return widen(user + "@" + service); }

class WindowsCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> get_password(const std::string& service, const std::string& user) override {
    const std::wstring target = target_of(service, user);
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      const DWORD err = GetLastError();
      // A missing credential is a normal answer; other errors throw.
      if (err == ERROR_NOT_FOUND) return std::nullopt;
      fail("read a credential", err);
    }
    // The blob holds the secret as UTF-8 bytes.
    std::string secret(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
    // The buffer belongs to Windows and is released by CredFree, so the secret is wiped while the
    // pointer is still valid.
    SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    return secret;
  }

  void set_password(const std::string& service, const std::string& user, const std::string& password) override {
    // CREDENTIALW takes non-const pointers and copies nothing itself, so these local buffers must
    // live until CredWriteW returns. A credential with the same target and type is overwritten.
    std::wstring target = target_of(service, user);
    std::wstring user_name = widen(user);
    std::vector<BYTE> blob(password.begin(), password.end());
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user_name.data();
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
    cred.CredentialBlob = blob.empty() ? nullptr : blob.data();
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    const BOOL ok = CredWriteW(&cred, 0);
    // Read straight after the write, so that nothing in between can replace the error code. The
    // blob is then wiped on success and failure alike.
    const DWORD err = GetLastError();
    if (!blob.empty()) SecureZeroMemory(blob.data(), blob.size());
    if (!ok) fail("write a credential", err);
  }

  // Returns false if there was nothing to delete.
  bool delete_password(const std::string& service, const std::string& user) override {
    const std::wstring target = target_of(service, user);
    if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return true;
    const DWORD err = GetLastError();
    if (err == ERROR_NOT_FOUND) return false;
    fail("delete a credential", err);
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_windows_credential_store() { return std::make_unique<WindowsCredentialStore>(); }

#else

// Keeps the factory linkable on other platforms; calling it there throws.
std::unique_ptr<CredentialStore> make_windows_credential_store() {
  throw std::runtime_error("The Windows credential manager exists only on Windows.");
}

#endif

}  // namespace zelko
