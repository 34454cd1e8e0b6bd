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

// Creates `directory` and any missing parents, each new one with mode 0700 (the XDG rule for
// per-user directories). An existing directory is left as it is.
Status create_private_directories(const std::filesystem::path& directory);

// Replaces `path` with `content`: writes a temporary file beside it with `mode`, flushes it to disk,
// renames it over `path` and flushes the directory. The directory must exist.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode);

}  // namespace korvanta
