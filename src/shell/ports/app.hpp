// What the shell needs from the application: the managed holder, the windows, the tray, the page events
// and the platform services. The platform implements it on GTK and WebKitGTK; unit tests use fakes.
//
// Every operation may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/ports/deep_links.hpp"
#include "shell/ports/events.hpp"
#include "shell/ports/launch_at_login.hpp"
#include "shell/ports/launcher_badge.hpp"
#include "shell/ports/notifier.hpp"
#include "shell/ports/tray.hpp"
#include "shell/ports/updater.hpp"
#include "shell/ports/url_opener.hpp"
#include "shell/ports/windows.hpp"

namespace korvanta {

// The shell's state holder (shell/state.hpp): the application keeps it for the shell and hands it back.
class DesktopShellState;

class App {
 public:
  virtual ~App() = default;
  // The managed holder; null until the setup hook has registered it.
  virtual DesktopShellState* state() = 0;
  virtual Windows& windows() = 0;
  virtual Tray& tray() = 0;
  virtual EventSink& events() = 0;
  virtual Notifier& notifier() = 0;
  virtual LaunchAtLogin& launch_at_login() = 0;
  virtual UrlOpener& url_opener() = 0;
  virtual UpdaterService& updater() = 0;
  virtual DeepLinks& deep_links() = 0;
  virtual LauncherBadge& launcher_badge() = 0;
  // The 32x32 default window icon compiled into the application, if it has one.
  virtual std::optional<Image> default_window_icon() = 0;
  // The running application's version, as text.
  virtual std::string version() = 0;
  // Asks the event loop to exit with `code`; the request passes through the run-event handler.
  virtual void request_exit(int code) = 0;
  // The token the desktop gave for a user's action elsewhere (a click on an alert): the next window
  // brought forward presents it, so it may take the focus. Ignored where there are no such tokens.
  virtual void use_activation_token(std::string_view) {}
};

}  // namespace korvanta
