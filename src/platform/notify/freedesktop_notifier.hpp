// Native alerts through the freedesktop notification server (org.freedesktop.Notifications) on the
// session bus.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/ports/notifier.hpp"

namespace korvanta {

class FreedesktopNotifier final : public Notifier {
 public:
  // `app_name` is shown as the sender; `icon_name` is both the icon name and the desktop entry of the
  // application (its identifier); `image` is a PNG shown with each alert when given.
  FreedesktopNotifier(std::string app_name, std::string icon_name,
                      std::optional<std::filesystem::path> image = {});

  // One blocking call to the server, cancelled when `stop` is requested; safe from any thread.
  Status show(const NativeNotification& notification, std::stop_token stop) override;

 private:
  std::string app_name_;
  std::string icon_name_;
  std::optional<std::string> image_uri_;
};

}  // namespace korvanta
