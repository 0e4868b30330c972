#pragma once
// Helpers for the local-secret tests: a throw-away HOME with the secret-related environment
// cleared, captured standard output, and an in-memory credential store.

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
#include "unit/util/test_support.hpp"

namespace zelko::test {

// Sets or removes environment variables and puts the previous values back at the end.
class EnvScope {
 public:
  EnvScope() = default;
  ~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh HOME, and none of the variables that change where secrets come from.
class SecretsHome {
 public:
  SecretsHome() {
    std::string templ = (std::filesystem::temp_directory_path() / "zelko-secrets-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    env_.set("HOME", dir_.string());
    for (const char* name : {"ZELKO_PASSWORD_OVERRIDE", "ZELKO_MFA_SECRET_OVERRIDE", "OVERRIDE_KEYRING",
                             "ZELKO_KEYRING_PASSWORD", "ZELKO_VAULT_KEY"})
      env_.set(name, std::nullopt);
  }
  ~SecretsHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SecretsHome(const SecretsHome&) = delete;
  SecretsHome& operator=(const SecretsHome&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  EnvScope& env() { return env_; }

 private:
  std::filesystem::path dir_;
  EnvScope env_;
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
