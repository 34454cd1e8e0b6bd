// The application's shared state behind its pimpl. Main thread only unless a member says otherwise;
// included by the toolkit's own sources, nowhere else.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>

#include "platform/webview/access_control.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/assets.hpp"
#include "platform/webview/main_thread.hpp"
#include "platform/webview/web_window.hpp"
#include "platform/webview/window_memory.hpp"

namespace korvanta::webview {

inline constexpr std::string_view kToolkitVersion = "0.1.0";

struct ContextData {
  AppConfig config;
  AccessControl access;
  std::span<const embedded::EmbeddedFile> page_files;
  std::string_view window_icon_png;
};

struct Application::Impl {
  Application* self = nullptr;
  std::shared_ptr<const ContextData> context;
  Assets assets{{}};
  std::shared_ptr<UrlOpener> url_opener;        // may be null
  std::shared_ptr<WindowMemory> window_memory;  // may be null
  SetupHook setup;
  std::set<std::string, std::less<>> command_names;
  CommandHandler command_handler;
  RunEventHandler run_handler;

  MainThreadDispatcher dispatcher;  // any thread
  // Made with the first web view (`ensure_web_context`): until a page is wanted, WebKit runs no process.
  // New web views get this one.
  WebKitWebContext* web_context = nullptr;
  // Whether `web_context` runs its web content in WebKit's sandbox: probed with the first web view, and
  // given up for good when sandboxed web processes keep dying before they show a page (`leave_sandbox`).
  bool sandboxed = false;
  // The sandboxed context given up, kept while web views made with it may remain.
  WebKitWebContext* abandoned_context = nullptr;
  // Sandboxed web processes that died before their page committed.
  int early_sandbox_crashes = 0;
  // Windows are owned by GTK; the map holds the ones not yet destroyed.
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;

  GMainLoop* loop = nullptr;
  gulong network_watch = 0;  // the network monitor's handler that retries failed loads
  bool ran = false;
  bool exiting = false;
  int exit_code = 0;
  std::optional<Error> setup_error;

  struct InProcessListener {
    std::string event;
    EventListener listener;
  };
  std::map<std::uint64_t, InProcessListener> listeners;
  std::uint64_t next_listener = 1;

  // What the application hands out as the shell's ports.
  std::unique_ptr<Windows> windows_port;
  std::unique_ptr<EventSink> events_port;

  ~Impl();

  bool on_main_thread() const { return dispatcher.on_main_thread(); }
  // Queues `task` for the main thread; false once the application has stopped. Any thread.
  bool post(std::function<void()> task) { return dispatcher.post(std::move(task)); }
  // Runs `fn` on the main thread and waits for its result; inline when already there. Any thread.
  template <class F>
  auto on_main(F&& fn) {
    return dispatcher.run_on_main(std::forward<F>(fn));
  }

  // The web context with the embedded page's scheme and the download handling, made on first use.
  WebKitWebContext* ensure_web_context();
  // From now on new web views run outside the sandbox, for `reason`, said once on standard error.
  void leave_sandbox(const std::string& reason);
  WebWindow* find(std::string_view label);
  // The window showing `view`, if it is still one of ours.
  WebWindow* find(WebKitWebView* view);
  Result<WebWindow*> require(std::string_view label);
  // Called once GTK has destroyed `window`; frees it.
  void window_destroyed(WebWindow* window);
  void exit_requested(std::optional<int> code);
  // Hands `event` to the listening pages (of window `target` only, when given) now, and to the
  // in-process listeners from the main thread's queue when `in_process`.
  void deliver(std::string_view event, const nlohmann::ordered_json& payload,
               std::optional<std::string_view> target, bool in_process);
  // Sends an external address (core/external_url.hpp) to the system URL opener; drops anything else.
  void open_externally(std::string_view uri);
};

// The application's implementations of the shell's ports (windows.cpp, events.cpp).
std::unique_ptr<Windows> make_windows_port(Application::Impl& app);
std::unique_ptr<EventSink> make_events_port(Application::Impl& app);
// Checks and queues an event for the pages (of window `target` only, when given) and, without a target,
// for the in-process listeners too. Never waits for the main thread. Any thread.
Status emit_event(Application::Impl& app, std::string_view event, std::string_view json_payload,
                  std::optional<std::string> target);

}  // namespace korvanta::webview
