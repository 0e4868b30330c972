#pragma once
// Helpers for the local-secret tests: a throw-away HOME with the secret-related environment
// cleared, and an in-memory credential store.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "auth/credential_store.hpp"
#include "support/test_support.hpp"

namespace zelko::test {

// A fresh HOME, and none of the variables that change where secrets come from.
class SecretsHome : public TempHome {
 public:
  SecretsHome() : TempHome("zelko-secrets-") {
    for (const char* name : {"ZELKO_PASSWORD_OVERRIDE", "ZELKO_MFA_SECRET_OVERRIDE", "OVERRIDE_KEYRING",
                             "ZELKO_KEYRING_PASSWORD", "ZELKO_VAULT_KEY"})
      env().set(name, std::nullopt);
  }
};

// Permission bits of a file or directory.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) throw std::runtime_error("stat failed: " + p.string());
  return static_cast<unsigned>(st.st_mode & 07777);
}

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Keeps entries in memory, as a platform store would keep them on disk.
class MemoryStore final : public CredentialStore {
 public:
  std::optional<std::string> get_password(const std::string& service, const std::string& user) override {
    auto it = entries.find({service, user});
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  void set_password(const std::string& service, const std::string& user, const std::string& password) override {
    entries[{service, user}] = password;
  }
  bool delete_password(const std::string& service, const std::string& user) override {
    return entries.erase({service, user}) > 0;
  }

  std::map<std::pair<std::string, std::string>, std::string> entries;
};

}  // namespace zelko::test
