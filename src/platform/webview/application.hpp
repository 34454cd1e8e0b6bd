// The application: GTK main loop, web-view windows by label, the page bridge with its access control and
// page events. It keeps nothing of the shell's: `run` (app/run.cpp) hands its windows, events and run
// loop to the shell as ports.
//
// This header includes no GTK or WebKit header; everything GTK lives behind the pimpl. Threads: `run()`,
// the setup hook, the run-event handler, close handlers and in-process event listeners run on the main
// thread (the thread that built the application). Window operations and `emit` may be called from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "core/error.hpp"
#include "platform/webview/engine/sandbox.hpp"
#include "shell/ports/command_reply.hpp"
#include "shell/ports/events.hpp"
#include "shell/ports/run_loop.hpp"
#include "shell/ports/tray.hpp"
#include "shell/ports/url_opener.hpp"
#include "shell/ports/windows.hpp"

namespace korvanta {
namespace webview {

class Application;
class WindowMemory;
struct ContextData;

// The compiled application context: the toolkit sections of the configuration document, the embedded
// Control Center files, the permission data and grants, and the 32x32 default window icon. Loading parses
// and checks all of it; it touches no GTK, so it may be built on any thread.
class Context {
 public:
  // `config_document` is the text of the document the executable embeds (`embedded::config_document()`).
  static Result<Context> load(std::string_view config_document);

  const AppConfig& config() const;

 private:
  friend class Builder;
  explicit Context(std::shared_ptr<const ContextData> data) : data_(std::move(data)) {}
  std::shared_ptr<const ContextData> data_;
};

// An event of the run loop, given to the run-event handler on the main thread.
class RunEvent {
 public:
  enum class Kind {
    Ready,                 // the setup hook has succeeded; the loop is running
    ExitRequested,         // a programmatic exit (with its code) or the last window closed (no code)
    Exit,                  // the loop is about to end; `exit_code()` is the code `run()` returns
    TerminationRequested,  // SIGTERM, SIGINT or SIGHUP arrived (the session ends, Ctrl+C); nothing else
                           // happens unless the handler acts
  };

  RunEvent(Kind kind, std::optional<int> code) : kind_(kind), code_(code) {}

  Kind kind() const { return kind_; }
  std::optional<int> exit_code() const { return code_; }
  // ExitRequested only: keeps the application running.
  void prevent_exit() { prevented_ = true; }
  bool exit_prevented() const { return prevented_; }

 private:
  Kind kind_;
  std::optional<int> code_;
  bool prevented_ = false;
};

// One admitted call of a shell command from a page.
struct CommandCall {
  std::string window;   // label of the calling window
  std::string command;  // as the page named it; the handler refuses names it does not know
  nlohmann::json args;  // always an object ({} when the page sent none)
};

// Answers one call (shell/ports/command_reply.hpp). An error reaches the page as its message alone.
using korvanta::CommandReply;
// Runs on the main thread for every admitted call of a shell command.
using CommandHandler = std::function<void(Application&, CommandCall, CommandReply)>;
using SetupHook = std::function<Status(Application&)>;
using RunEventHandler = std::function<void(Application&, RunEvent&)>;
// In-process event listener; runs on the main thread with the parsed payload.
using EventListener = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// The versions of WebKitGTK and GTK this process runs on, as "WebKitGTK 2.42.5, GTK 3.24.38".
std::string engine_versions();

class Builder {
 public:
  Builder() = default;

  // The system URL opener, for links that leave the application; without one they are dropped.
  Builder& url_opener(std::shared_ptr<UrlOpener> opener);
  // Where windows were, and their zoom; without it windows start as defined.
  Builder& window_memory(std::shared_ptr<WindowMemory> memory);

  // For a start whose first window follows at once: `build` makes the web context with the answer of
  // `probe` (begun before the toolkit) and a web view whose web process starts then, while the caller goes
  // on; the first window made takes that view.
  Builder& first_web_view(SandboxProbe probe);
  // Runs once the loop is ready, after the Control Center window was created (hidden) from the document.
  Builder& setup(SetupHook hook);
  // The shell's command table: every call that passes access control and is not one of the toolkit's own
  // operations goes to `handler`, which refuses the names it does not know.
  Builder& commands(CommandHandler handler);

  // Creates the application on the calling thread, which becomes its main thread. Fails when GTK cannot
  // be initialised (no display) or the context is inconsistent.
  Result<std::unique_ptr<Application>> build(Context context);

 private:
  std::shared_ptr<UrlOpener> url_opener_;
  std::shared_ptr<WindowMemory> window_memory_;
  std::optional<SandboxProbe> first_view_probe_;
  SetupHook setup_;
  CommandHandler command_handler_;
};

class Application final : public RunLoop {
 public:
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Creates the document's windows (the Control Center, hidden), runs the setup hook and then the loop
  // until an exit is allowed. Returns the exit code, or an error when start-up failed (a window or the
  // setup hook); the windows are gone either way. Call once, on the main thread.
  Result<int> run(RunEventHandler handler);
  // For a start whose first window follows at once: makes the web context with the answer of `probe`
  // (begun before the toolkit) and a web view whose web process starts now, while the caller goes on; the
  // first window made takes that view. Main thread, before `run`.
  void prepare_first_web_view(SandboxProbe probe);

  const AppConfig& config() const;
  const std::string& name() const;        // productName
  const std::string& identifier() const;  // identifier

  // In-process listeners of emitted events. They run on the main thread from its queue, never inside the
  // emitter's call. Returns an id for `unlisten`.
  std::uint64_t listen(std::string event, EventListener listener);
  void unlisten(std::uint64_t id);
  // Like `events().emit`, but only to the pages of window `label`.
  Status emit_to(std::string_view label, std::string_view event, std::string_view json_payload);

  // More window operations, callable from any thread like those of `windows()`.
  Result<bool> is_visible(std::string_view label);
  Result<bool> is_maximized(std::string_view label);
  Result<bool> is_minimized(std::string_view label);
  Result<std::string> title(std::string_view label);
  Result<std::string> current_url(std::string_view label);  // the web view's URI now
  Status minimize(std::string_view label);
  Status toggle_maximize(std::string_view label);
  // Like the window's close button: the close handler may cancel it.
  Status close(std::string_view label);

  // The windows and the page events, as the shell's ports.
  Windows& windows();
  EventSink& events();  // never blocks; the emit is queued in call order
  // The context's 32x32 icon, decoded.
  std::optional<Image> default_window_icon();

  // RunLoop
  // Queued to the main thread; the run-event handler sees ExitRequested with `code`.
  void request_exit(int code) override;
  // The activation token a later launch was given by the desktop: the next window brought forward
  // presents it, so that Wayland compositors and X11 window managers let that window take the focus.
  void use_activation_token(std::string_view token) override;
  bool on_loop_thread() const override;

  struct Impl;

 private:
  friend class Builder;
  explicit Application(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace webview
}  // namespace korvanta
