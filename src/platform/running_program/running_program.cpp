// Which program runs (running_program.hpp): asked by launch at login, the updater and the command-line
// actions, on the thread that asks.
#include "platform/running_program/running_program.hpp"

#include <cstdlib>
#include <system_error>

namespace korvanta {

namespace fs = std::filesystem;

fs::path running_executable() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path;
}

std::optional<std::string> trusted_appimage(const std::optional<std::string>& appimage,
                                            const fs::path& executable) {
  if (!appimage || executable.empty()) return std::nullopt;
  std::error_code ec;
  if (!fs::equivalent(*appimage, executable, ec) || ec) return std::nullopt;
  return appimage;
}

std::optional<std::string> running_appimage() {
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage == nullptr || *appimage == '\0') return std::nullopt;
  return trusted_appimage(std::string(appimage), running_executable());
}

}  // namespace korvanta
