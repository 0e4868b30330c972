#pragma once
// Throw-away folders, and a throw-away HOME.

#include <filesystem>
#include <string>

#include "support/env_scope.hpp"

namespace zelko::test {

// A fresh folder, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zelko-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` inside the folder, making the folders on the way.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// HOME pointed at a fresh folder, and put back (the folder removed) at the end.
class TempHome {
 public:
  explicit TempHome(const std::string& prefix = "zelko-home-");
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& dir() const { return dir_.path(); }
  // The scope that set HOME: more variables set through it are put back with HOME.
  EnvScope& env() { return env_; }

 private:
  TempDir dir_;
  EnvScope env_;
};

}  // namespace zelko::test
