#pragma once
// Helpers for the utility tests: capturing std::cout and running under a throw-away HOME.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "util/exit_request.hpp"

namespace zelko::test {

// Redirects std::cout into a buffer for the lifetime of the object.
class CoutCapture {
 public:
  CoutCapture() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old_); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;
  std::string str() const { return buf_.str(); }

 private:
  std::ostringstream buf_;
  std::streambuf* old_;
};

// Points HOME at a fresh directory and puts the previous value back afterwards.
class TempHome {
 public:
  TempHome() {
    if (const char* h = std::getenv("HOME")) old_ = h;
    std::string templ = (std::filesystem::temp_directory_path() / "zelko-util-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    setenv("HOME", dir_.c_str(), 1);
  }
  ~TempHome() {
    if (old_) setenv("HOME", old_->c_str(), 1);
    else unsetenv("HOME");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::optional<std::string> old_;
  std::filesystem::path dir_;
};

// Runs `f`, which must end the run, and gives the requested exit status.
template <typename F>
std::optional<int> exit_status_of(F&& f) {
  try {
    f();
  } catch (const ExitRequest& e) {
    return e.status;
  }
  return std::nullopt;
}

}  // namespace zelko::test
