// The GTK side of the application: shared by application.cpp and web_window.cpp, included nowhere else.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>

#include "platform/webview/access_control.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/assets.hpp"
#include "platform/webview/main_thread.hpp"

namespace korvanta::webview {

// The scheme that serves the embedded page; its one host is "localhost".
inline constexpr std::string_view kLocalScheme = "korvanta-local";
inline constexpr std::string_view kLocalOrigin = "korvanta-local://localhost";
inline constexpr std::string_view kToolkitVersion = "0.1.0";

struct ContextData {
  AppConfig config;
  AccessControl access;
  std::span<const embedded::EmbeddedFile> page_files;
  std::string_view window_icon_png;
};

// Test builds point the web context at a local proxy and trust a test certificate; the shipped build
// does nothing here (network_shipped.cpp).
void apply_network_settings(WebKitWebContext* context, WebKitWebsiteDataManager* data);

struct WebWindow {
  Application::Impl* app = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The secret of the current page load; only its top frame's injected script holds it.
  std::string token;
  // Events this page listens to, each with the page's listener ids.
  std::map<std::string, std::set<std::int64_t>, std::less<>> listens;
  std::vector<std::function<bool()>> close_handlers;
  bool minimized = false;
  // Between the start of a navigation and its commit the web view reports the next page's URL.
  bool provisional = false;
};

struct Application::Impl {
  Application* self = nullptr;
  std::shared_ptr<const ContextData> context;
  Assets assets{{}};
  std::vector<Builder::Service> services;
  SetupHook setup;
  std::set<std::string, std::less<>> command_names;
  CommandHandler command_handler;
  RunEventHandler run_handler;

  MainThreadDispatcher dispatcher;
  WebKitWebContext* web_context = nullptr;
  // Main thread only. Windows are owned by GTK; the map holds the ones not yet destroyed.
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;

  GMainLoop* loop = nullptr;
  bool ran = false;
  bool exiting = false;
  int exit_code = 0;
  std::optional<int> end_start_up_code;
  std::optional<Error> setup_error;

  std::mutex state_mutex;
  std::shared_ptr<DesktopShellState> state;

  struct InProcessListener {
    std::string event;
    EventListener listener;
  };
  std::map<std::uint64_t, InProcessListener> listeners;  // main thread only
  std::uint64_t next_listener = 1;

  std::unique_ptr<Windows> windows_facade;
  std::unique_ptr<Tray> tray_facade;
  std::unique_ptr<EventSink> events_facade;
  std::unique_ptr<Notifier> missing_notifier;
  std::unique_ptr<LaunchAtLogin> missing_launch_at_login;
  std::unique_ptr<UrlOpener> missing_url_opener;
  std::unique_ptr<UpdaterService> missing_updater;

  ~Impl();

  bool on_main_thread() const { return dispatcher.on_main_thread(); }
  // Queues `task` for the main thread; false once the application has stopped.
  bool post(std::function<void()> task) { return dispatcher.post(std::move(task)); }
  // Runs `fn` on the main thread and waits for its result; inline when already there.
  template <class F>
  auto on_main(F&& fn) {
    return dispatcher.run_on_main(std::forward<F>(fn));
  }

  // Main thread.
  WebWindow* find(std::string_view label);
  Result<WebWindow*> require(std::string_view label);
  Status create_window(const WebViewWindowOptions& options);
  std::string local_url(std::string_view path) const;
  bool is_local_page(std::string_view uri) const;
  // Runs the close handlers; destroys the window unless one cancelled. True when it was destroyed.
  bool request_close(WebWindow& window);
  void destroy_window(std::string_view label);
  void window_destroyed(WebWindow* window);
  void exit_requested(std::optional<int> code);
  void deliver(std::string_view event, const nlohmann::ordered_json& payload,
               std::optional<std::string_view> target, bool in_process);
  void open_externally(std::string_view uri);
  Result<nlohmann::ordered_json> core_operation(WebWindow& window, std::string_view key,
                                                const nlohmann::json& args);
  void register_local_scheme();
};

}  // namespace korvanta::webview
