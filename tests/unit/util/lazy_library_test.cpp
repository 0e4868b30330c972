// Libraries opened on first use: a library or function that is not there must surface as one
// error line naming it, on every call, never as a crash or a null function called.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/lazy_library.hpp"

namespace zelko {
namespace {

std::string failure_of(LazyLibrary& lib, const char* function) {
  try {
    (void)lib.get<std::size_t(const char*)>(function);
  } catch (const LibraryUnavailable& e) {
    return e.what();
  }
  return "no error";
}

TEST(LazyLibrary, AMissingLibraryFailsEveryCallWithOneLineNamingIt) {
  LazyLibrary lib("libzelko-absent.so.7");
  const std::string first = failure_of(lib, "strlen");
  EXPECT_EQ(first.rfind("Cannot load libzelko-absent.so.7: ", 0), 0u) << first;
  EXPECT_NE(first.find("cannot open shared object file"), std::string::npos) << first;
  EXPECT_EQ(first.find('\n'), std::string::npos) << first;
  // The open is not retried, and the loader's reason is not lost by the second call.
  EXPECT_EQ(failure_of(lib, "strlen"), first);
}

TEST(LazyLibrary, AFunctionTheLibraryLacksIsNamed) {
  LazyLibrary lib("libc.so.6");
  EXPECT_EQ(failure_of(lib, "zelko_no_such_function"), "Cannot find zelko_no_such_function in libc.so.6");
  // The library itself stays usable for the functions it has.
  auto* real_strlen = lib.get<std::size_t(const char*)>("strlen");
  EXPECT_EQ(real_strlen("four"), 4u);
}

}  // namespace
}  // namespace zelko
