// Which program this process runs: its executable, and the AppImage file when it runs from one. The
// updater and the launch-at-login entry both ask here, so they agree on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvanta {

// The running executable, resolved; empty when it cannot be read.
std::filesystem::path running_executable();

// `appimage` when it names `executable` itself. $APPIMAGE is inherited by every program that an AppImage
// starts, so on its own it does not say that this process runs from that file.
std::optional<std::string> trusted_appimage(const std::optional<std::string>& appimage,
                                            const std::filesystem::path& executable);

// This process's $APPIMAGE when it names the running executable.
std::optional<std::string> running_appimage();

}  // namespace korvanta
