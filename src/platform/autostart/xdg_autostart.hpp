// Launch at login on freedesktop desktops: an autostart entry <identifier>.desktop in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart) that starts this executable with "--minimized".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/xdg/desktop_entry.hpp"
#include "shell/ports/launch_at_login.hpp"

namespace korvanta {

class XdgAutostart final : public LaunchAtLogin {
 public:
  XdgAutostart(std::filesystem::path autostart_directory, std::string identifier, std::string app_name,
               std::filesystem::path executable);

  // For this process: the user's autostart directory, and the AppImage file when running from one
  // ($APPIMAGE naming the running executable), else this executable.
  static Result<XdgAutostart> for_this_executable(std::string identifier, std::string app_name);

  // The entry exists and is not marked Hidden=true.
  Result<bool> is_enabled() override;
  Status enable() override;
  // Removes the entry; no entry is fine.
  Status disable() override;

  std::filesystem::path entry_path() const;
  std::string entry_text() const;

 private:
  std::filesystem::path directory_;
  std::string identifier_;
  std::string app_name_;
  std::filesystem::path executable_;
};

}  // namespace korvanta
