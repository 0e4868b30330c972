#pragma once
// Files only their owner may read: the encrypted keyring and the installation vault key.
// Writes never leave a half-written file behind: the bytes go to a temporary file in the same
// directory (created 0600), are flushed to disk, and only then take the final name.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelko::secrets {

// Something other than a file has the name: a directory, a device such as /dev/zero, a pipe,
// or a symbolic link to nothing.
class NotAFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole file, or nothing when it does not exist. NotAFileError when something other than a
// file has the name (found without waiting on a pipe or reading a device that never ends);
// other failures throw std::system_error.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

// Replaces `path` atomically with `bytes` (mode 0600); its directory must exist.
void replace_private_file(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` with `bytes` (mode 0600) only if nothing has that name yet; false when
// something already had it, in which case nothing was changed. Two processes racing to create
// the same file therefore agree on one content.
bool create_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zelko::secrets
