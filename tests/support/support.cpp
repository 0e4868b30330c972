/*
 * Implements the scopes that change process-wide state and undo it. Changes made through an
 * EnvScope go through keep, which records the old value before set_env touches the environment,
 * and the destructor replays those records backwards. TempHome relies on member order: its folder
 * exists before HOME points there, and HOME is restored before the folder goes.
 */
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "support/env_scope.hpp"
#include "support/temp_home.hpp"

namespace zelko::test {

void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

EnvScope::EnvScope(std::vector<std::string> kept) {
  for (const auto& name : kept) keep(name);
}

EnvScope::EnvScope(const std::string& name, const std::optional<std::string>& value) { set(name, value); }

EnvScope::~EnvScope() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set_env(it->first, it->second);
}

void EnvScope::keep(const std::string& name) {
  // Only the first value counts: after set("A", "1") and set("A", "2"), the value from before both
  // comes back.
  for (const auto& [kept, value] : saved_) {
    if (kept == name) return;
  }
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void EnvScope::set(const std::string& name, const std::optional<std::string>& value) {
  keep(name);
  set_env(name, value);
}

TempDir::TempDir(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content) const {
  const auto p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

TempHome::TempHome(const std::string& prefix) : dir_(prefix) { env_.set("HOME", dir_.path().string()); }

}  // namespace zelko::test
