// The native end of the page bridge, and the one place where trust is decided: it gives each new document
// of a window its secret and injected script, checks each call from a page (its secret, then access
// control), answers it with a toolkit operation (app:, event:, window:) or hands it to the shell's command
// table, and delivers events to the pages that listen and to in-process listeners. Owned by the
// application facade. Main thread, except `emit` and the replies of shell commands (any thread).
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "platform/webview/bridge/access_control.hpp"
#include "platform/webview/engine/main_thread.hpp"
#include "platform/webview/window/window_registry.hpp"
#include "shell/ports/command_reply.hpp"

namespace korvanta::webview {

inline constexpr std::string_view kToolkitVersion = "0.1.0";

class Bridge {
 public:
  // Runs one admitted call of a shell command; `reply` may be called from any thread.
  using CommandRunner =
      std::function<void(std::string window, std::string command, nlohmann::json args, CommandReply reply)>;
  using Listener = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

  // All four must outlive the bridge.
  Bridge(const AppConfig& config, const AccessControl& access, MainThreadDispatcher& dispatcher,
         WindowRegistry& windows)
      : config_(config), access_(access), dispatcher_(dispatcher), windows_(windows) {}

  // The shell's command table: calls of these names go to `run`; any other name is refused.
  void commands(CommandRunner run);

  // The script message handler on the window's content manager, and its removal with the web view.
  void connect(WebWindow& window);
  void disconnect(WebWindow& window);
  // A fresh secret and its script for the window's next document (window/web_window.cpp says when).
  void new_document(WebWindow& window);
  // One script message from the window's page. Public for the signal handler only.
  void dispatch(WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);

  // Checks and queues an event for the pages (of window `target` only, when given) and, without a
  // target, for the in-process listeners too. Never waits for the main thread. Any thread.
  Status emit(std::string_view event, std::string_view json_payload, std::optional<std::string> target);
  std::uint64_t listen(std::string event, Listener listener);
  void unlisten(std::uint64_t id);

 private:
  Result<nlohmann::ordered_json> toolkit_operation(WebWindow& window, std::string_view key,
                                                   const nlohmann::json& args);
  Result<nlohmann::ordered_json> event_operation(WebWindow& window, std::string_view key,
                                                 const nlohmann::json& args);
  Result<nlohmann::ordered_json> window_operation(WebWindow& window, std::string_view key);
  // Hands `event` to the listening pages (of window `target` only, when given) now, through `script` (its
  // event_dispatch_script), and to the in-process listeners from the main thread's queue when `in_process`.
  void deliver(std::string_view event, const nlohmann::ordered_json& payload, const std::string& script,
               std::optional<std::string_view> target, bool in_process);

  const AppConfig& config_;
  const AccessControl& access_;
  MainThreadDispatcher& dispatcher_;
  WindowRegistry& windows_;
  CommandRunner run_command_;
  struct InProcessListener {
    std::string event;
    Listener listener;
  };
  std::map<std::uint64_t, InProcessListener> listeners_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace korvanta::webview
