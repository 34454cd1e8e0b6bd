// Installing an update archive over the application's bundle.
//
// The archive is a gzip-compressed tar whose one top-level entry is the new bundle: a directory for a
// relocatable tree, a regular file for an AppImage. Every entry is checked before anything is written;
// the archive is unpacked into a staging directory beside the bundle, the old bundle is moved aside, the
// new one is moved in and the old one removed. If the new one cannot be moved in, the old one is moved
// back. A running process keeps its old files open, so it runs on until the next launch.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvanta {

// Renames `from` to `to` (both on the same file system).
using RenameFunction =
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;

Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Rejects entries with absolute paths or "..", devices and other special files, links that leave the
// bundle, entries beneath links, and archives that do not hold exactly one top-level entry.
Status check_update_archive(std::string_view archive);

// The text of the bundle marker in the archive's top-level directory (capped at a few KiB), or nothing
// when it holds none.
Result<std::optional<std::string>> bundle_marker_in_archive(std::string_view archive);

Status install_bundle_archive(std::string_view archive, const std::filesystem::path& bundle,
                              const RenameFunction& rename = rename_path);

}  // namespace korvanta
