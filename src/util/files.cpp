/*
 * Both checks use the non-throwing overloads, so a path that cannot be examined gives false
 * instead of an exception.
 */
#include "util/files.hpp"

#include <filesystem>
#include <system_error>

namespace zelko::files {

namespace fs = std::filesystem;

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_symlink(const std::string& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

}  // namespace zelko::files
