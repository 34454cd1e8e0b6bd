// Launch at login (xdg_autostart.hpp): made by `run` and --doctor on the main thread; asked by the shell
// when it is built (main thread) and by the preferences command on the command worker.
#include "platform/autostart/xdg_autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/running_program/running_program.hpp"
#include "platform/store/file_io.hpp"
#include "platform/xdg/base_directories.hpp"
#include "platform/xdg/desktop_entry.hpp"

namespace korvanta {

XdgAutostart::XdgAutostart(std::filesystem::path autostart_directory, std::string identifier,
                           std::string app_name, std::filesystem::path executable)
    : directory_(std::move(autostart_directory)),
      identifier_(std::move(identifier)),
      app_name_(std::move(app_name)),
      executable_(std::move(executable)) {}

Result<XdgAutostart> XdgAutostart::for_this_executable(std::string identifier, std::string app_name) {
  auto config_home = xdg_config_home();
  if (!config_home) return fail("cannot determine the autostart directory: no home directory");

  // The AppImage only when it is the running executable: the updater's rule.
  std::filesystem::path executable;
  if (auto appimage = running_appimage()) {
    executable = *appimage;
  } else {
    executable = running_executable();
    if (executable.empty()) return fail("cannot determine this executable's path");
  }
  return XdgAutostart(*config_home / "autostart", std::move(identifier), std::move(app_name),
                      std::move(executable));
}

std::filesystem::path XdgAutostart::entry_path() const { return directory_ / (identifier_ + ".desktop"); }

std::string XdgAutostart::entry_text() const {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + desktop_entry_string(app_name_) + "\n";
  text += "Exec=" + desktop_entry_exec(executable_, {"--minimized"}) + "\n";
  text += "Icon=" + desktop_entry_string(identifier_) + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

Result<bool> XdgAutostart::is_enabled() {
  auto text = read_file_if_exists(entry_path());
  if (!text) return fail("failed to read the launch-at-login entry", text.error());
  return text->has_value() && !desktop_entry_hidden(**text);
}

Status XdgAutostart::enable() {
  auto written = [&]() -> Status {
    if (auto ok = create_private_directories(directory_); !ok) return ok;
    return write_file_atomically(entry_path(), entry_text(), 0644);
  }();
  if (!written) return fail("failed to enable launch at login", written.error());
  return {};
}

Status XdgAutostart::disable() {
  const auto path = entry_path();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail("failed to disable launch at login",
                Error("cannot remove " + path.string() + ": " + std::strerror(errno)));
  }
  return {};
}

}  // namespace korvanta
