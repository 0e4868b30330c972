#pragma once
// A shared library opened when one of its functions is first called instead of when the
// program starts. The program is not linked against such a library: it defines the functions
// it calls itself, with the library's own signatures, and each forwards to the real one
// through `forward` (see aws/lazy_libraries.cpp and io/lazy_terminal_libraries.cpp); its
// variables are reached through the address `get` finds for their names. Start-up then maps
// none of the library's dependencies, and a machine without the library fails only the
// commands that need it.

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace zelko {

// The library could not be opened, or lacks a function the program calls. The message is one
// line naming the library and what the dynamic loader said.
class LibraryUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LazyLibrary {
 public:
  explicit LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  const char* soname() const { return soname_; }

  // The function `name` of the library, opening it on the first call. A failed open is not
  // retried: every later call throws the same error.
  template <typename F>
  F* get(const char* name) {
    std::call_once(once_, [this] {
      handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
      if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = why != nullptr ? why : "unknown error";
      }
    });
    if (handle_ == nullptr) throw LibraryUnavailable(std::string("Cannot load ") + soname_ + ": " + error_);
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) throw LibraryUnavailable(std::string("Cannot find ") + name + " in " + soname_);
    return reinterpret_cast<F*>(symbol);
  }

 private:
  const char* soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace zelko

// Defines `real` as the library's own function `name`, looked up once per forwarding function.
#define ZELKO_FORWARD(lib, name) static auto* const real = (lib)().get<decltype(::name)>(#name)
