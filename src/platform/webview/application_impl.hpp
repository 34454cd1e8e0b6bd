// The application facade behind its pimpl: it ties the engine, the window registry and the bridge together
// and is the windows' host. Main thread only unless a member says otherwise; included by the facade's own
// sources (application*.cpp, windows_port.cpp, events_port.cpp, activation.cpp), nowhere else.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <set>
#include <span>

#include "platform/webview/application.hpp"
#include "platform/webview/bridge/access_control.hpp"
#include "platform/webview/bridge/bridge.hpp"
#include "platform/webview/engine/assets.hpp"
#include "platform/webview/engine/engine.hpp"
#include "platform/webview/window/idle_preparation.hpp"
#include "platform/webview/window/web_window.hpp"
#include "platform/webview/window/window_registry.hpp"

namespace korvanta::webview {

struct ContextData {
  AppConfig config;
  AccessControl access;
  std::span<const embedded::EmbeddedFile> page_files;
  std::string_view window_icon_png;
};

struct Application::Impl final : WindowHost, ViewOwners {
  explicit Impl(std::shared_ptr<const ContextData> data);

  Application* self = nullptr;
  std::shared_ptr<const ContextData> context;
  Assets assets;
  std::shared_ptr<UrlOpener> url_opener;         // may be null
  std::shared_ptr<WindowMemory> window_memory_;  // may be null
  SetupHook setup;
  CommandHandler command_handler;
  RunEventHandler run_handler;

  Engine engine_;  // its dispatcher: any thread
  // Windows are owned by GTK; the registry holds the ones not yet destroyed.
  WindowRegistry windows;
  IdlePreparation preparation;

  GMainLoop* loop = nullptr;
  bool ran = false;
  bool exiting = false;
  int exit_code = 0;
  std::optional<Error> setup_error;

  Bridge bridge;

  // What the application hands out as the shell's ports.
  std::unique_ptr<Windows> windows_port;
  std::unique_ptr<EventSink> events_port;

  ~Impl();

  bool on_main_thread() { return engine_.dispatcher().on_main_thread(); }
  // Queues `task` for the main thread; false once the application has stopped. Any thread.
  bool post(std::function<void()> task) { return engine_.dispatcher().post(std::move(task)); }
  // Runs `fn` on the main thread and waits for its result; inline when already there. Any thread.
  template <class F>
  auto on_main(F&& fn) {
    return engine_.dispatcher().run_on_main(std::forward<F>(fn));
  }

  // Makes the window `options` describe with its parts and shows it as they say.
  Status create_window(const WebViewWindowOptions& options);
  void exit_requested(std::optional<int> code);

  // WindowHost
  Engine& engine() override { return engine_; }
  const AppConfig& config() const override { return context->config; }
  bool admits_page(std::string_view label, std::string_view uri) const override;
  // Sends an external address (core/external_url.hpp) to the system URL opener; drops anything else.
  void open_externally(std::string_view uri) override;
  WindowMemory* window_memory() override;
  WebWindow* find(std::string_view label) override { return windows.find(label); }
  void window_destroyed(WebWindow& window) override;
  void connect_bridge(WebWindow& window) override { bridge.connect(window); }
  void disconnect_bridge(WebWindow& window) override { bridge.disconnect(window); }
  void new_document(WebWindow& window) override { bridge.new_document(window); }

  // ViewOwners
  bool may_read_local_page(WebKitWebView* view) override;
  GtkWindow* window_of(WebKitWebView* view) override;
};

// The application's implementations of the shell's ports (windows_port.cpp, events_port.cpp).
std::unique_ptr<Windows> make_windows_port(Application::Impl& toolkit);
std::unique_ptr<EventSink> make_events_port(Application::Impl& toolkit);

}  // namespace korvanta::webview
