// Native alerts through the freedesktop notification server (org.freedesktop.Notifications) on the
// session bus.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/ports/notifier.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace korvanta {

// The notification server's bus name, which is also its interface, and its object.
inline constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

class FreedesktopNotifier final : public Notifier {
 public:
  // `app_name` is shown as the sender; `icon_name` is both the icon name and the desktop entry of the
  // application (its identifier); `image` is a PNG shown with each alert when given.
  FreedesktopNotifier(std::string app_name, std::string icon_name,
                      std::optional<std::filesystem::path> image = {});

  ~FreedesktopNotifier() override;

  // One blocking call to the server, cancelled when `stop` is requested; safe from any thread. An alert
  // with `on_activated` gets the default action when the server announces actions; the server's signals
  // for it (the activation token, the click, the close) are heard on the main loop, which runs
  // `on_activated`.
  Status show(const NativeNotification& notification, std::stop_token stop) override;

  struct Clicks;

 private:
  // Subscribes to the server's signals on `bus`, once.
  void listen(GDBusConnection* bus);
  // What the server announces that the shell follows.
  struct Capabilities {
    bool body_markup = false;  // it reads bodies as markup
    bool actions = false;      // it offers actions, the click on the alert among them
  };
  // Asked once; fails only when cancelled.
  Result<Capabilities> capabilities(GDBusConnection* bus, GCancellable* cancellable);

  std::shared_ptr<Clicks> clicks_;
  std::string app_name_;
  std::string icon_name_;
  std::optional<std::string> image_uri_;
  std::mutex capabilities_mutex_;
  std::optional<Capabilities> capabilities_;  // guarded by `capabilities_mutex_`
};

}  // namespace korvanta
