// What the shell needs from the application: the managed holder, the windows, the tray, the page events
// and the platform services. The toolkit implements it on GTK and WebKitGTK; unit tests use fakes.
//
// Every operation may be called from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/autostart/launch_at_login.hpp"
#include "platform/notify/notifier.hpp"
#include "platform/opener/url_opener.hpp"
#include "platform/updater/updater.hpp"
#include "shell/ports/deep_links.hpp"
#include "shell/ports/tray.hpp"

namespace korvanta {

class DesktopShellState;

// A web-view window to create.
struct WebViewWindowOptions {
  std::string label;
  std::string title;
  std::string url;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = true;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
};

class Windows {
 public:
  virtual ~Windows() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual std::vector<std::string> labels() = 0;
  // Creates the window unless one with its label exists, in one step on the main thread, so that callers
  // on several threads never both try to create it. True when this call created the window.
  virtual Result<bool> create_if_absent(const WebViewWindowOptions& options) = 0;
  virtual Status navigate(std::string_view label, std::string_view url) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  // Registers a handler for close requests of the window `label`; the handler returns true to cancel
  // the close. Runs on the main thread.
  virtual void on_close_requested(std::string_view label, std::function<bool()> handler) = 0;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends `event` with a JSON payload to every page that listens and to in-process listeners.
  virtual Status emit(std::string_view event, std::string_view json_payload) = 0;
};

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
  // The 32x32 default window icon compiled into the application, if it has one.
  virtual std::optional<Image> default_window_icon() = 0;
  // The running application's version, as text.
  virtual std::string version() = 0;
  // Asks the event loop to exit with `code`; the request passes through the run-event handler.
  virtual void request_exit(int code) = 0;
};

}  // namespace korvanta
