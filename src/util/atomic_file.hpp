#pragma once
// Replacing a file in one step: the bytes go to a fresh file beside it, are flushed to
// disk, and the fresh file is renamed over the old one. Readers see the old or the new
// content, never a mix, and a crash or a full disk leaves the old content in place.

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zelko {

// Replaces `target` with `bytes`. A new file gets `mode`; an existing one keeps its mode
// unless `force_mode` (files holding secrets are always put back to their private mode).
// Writes every byte to the descriptor, going on after interrupted and partial writes: 0 when
// all were written, else the error number (EIO when the descriptor takes nothing).
int write_fully(int fd, std::string_view bytes);

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0600,
                           bool force_mode = false);

// Creates `target` holding `bytes` only when no file is there yet; never overwrites.
// Returns whether this call created it.
bool create_file_exclusively(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0600);

// Moves a damaged file out of the way without losing it: it is renamed to
// "<name>.damaged-<UTC time>" (with "-<n>" added should that name be taken) in the same
// directory and made owner-only (0600). Gives the new path; throws std::system_error.
std::filesystem::path move_aside(const std::filesystem::path& file);

}  // namespace zelko
