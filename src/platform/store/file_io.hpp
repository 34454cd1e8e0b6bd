// Small file helpers for the services that keep files: reading one whole, creating private directories,
// and replacing a file so that a crash or power loss leaves either the old or the new content, never a mix.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvanta {

// The whole content of `path`, or nothing when there is no such file.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// As `read_file_if_exists`, for a file that only this program writes: a symbolic link, anything but a
// regular file, and a file larger than `max_size` bytes are errors, so that a link to a device or a
// huge file cannot block or exhaust the reader.
Result<std::optional<std::string>> read_regular_file_if_exists(const std::filesystem::path& path,
                                                               std::size_t max_size);

// Moves whatever is at `path` (a file, a link, a directory) to "<path>.damaged-<UTC time>" beside it,
// never replacing an earlier copy, and returns the new path.
Result<std::filesystem::path> set_aside_as_damaged(const std::filesystem::path& path);

// Removes the temporary files that an interrupted `write_file_atomically` of `path` left beside it.
// Only one writer may use `path` at a time.
void remove_interrupted_writes(const std::filesystem::path& path);

// Creates `directory` and any missing parents, each new one with mode 0700 (the XDG rule for
// per-user directories). An existing directory is left as it is.
Status create_private_directories(const std::filesystem::path& directory);

// Replaces `path` with `content`: writes a temporary file beside it with `mode`, flushes it to disk,
// renames it over `path` and flushes the directory. The directory must exist.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode);

}  // namespace korvanta
