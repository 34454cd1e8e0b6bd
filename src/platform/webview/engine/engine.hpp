// The engine under every window: the main-thread dispatcher, the web views and the web context they are
// made with, with the local scheme, downloads and spell checking on it, made with the first web view (or
// prepared before it) and given up for an unsandboxed one when sandboxed web processes keep dying. Built by
// the application facade on the main thread; main thread only, except the dispatcher's `post` and
// `run_on_main`.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/webview/engine/assets.hpp"
#include "platform/webview/engine/main_thread.hpp"
#include "platform/webview/engine/sandbox.hpp"
#include "platform/webview/engine/view_owners.hpp"

namespace korvanta::webview {

class Engine {
 public:
  // `assets` and `views` must outlive the engine.
  Engine(std::string identifier, const Assets& assets, ViewOwners& views);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  MainThreadDispatcher& dispatcher() { return dispatcher_; }

  // For a start whose first window follows at once: makes the web context with `probe`'s answer and a web
  // view loading nothing, which starts a web process now; the next web view asked for is that one.
  void prepare_view(SandboxProbe probe);
  // A web view for a window (floating, as a new widget is): the prepared one, else a new one with a user
  // content manager of its own. Until one is wanted, WebKit runs no process.
  WebKitWebView* new_view();
  // Loads `uri` in `view`. A prepared view whose own first load has not ended loads it after that (the
  // latest such request), so that every load event a window hears from it is of the window's loads.
  void load(WebKitWebView* view, const std::string& uri);
  // A page has finished loading, or failed to: spell checking may start.
  void page_loaded();

  // The web context for a new web view, made on first use.
  WebKitWebContext* web_context();
  // Whether `view` was made with the web context new views get now.
  bool is_current(WebKitWebView* view) const;
  // Whether web views paint without accelerated compositing (no GPU to render with).
  static bool paints_without_compositing();
  // A web process of `view` died before its page committed. Past a second such death in the sandbox,
  // anywhere, new web views run outside it.
  void early_crash(WebKitWebView* view);

 private:
  void leave_sandbox(const std::string& reason);
  void make_context(const SandboxSupport& sandbox);
  void discard_prepared_view();
  void end_preparing_load();
  void serve(WebKitWebContext* context);

  MainThreadDispatcher dispatcher_;  // any thread
  const std::string identifier_;
  const Assets& assets_;
  ViewOwners& views_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* prepared_ = nullptr;   // floating until a window takes it
  WebKitWebView* preparing_ = nullptr;  // the prepared view while its own load goes on (a weak pointer)
  std::string load_after_preparing_;
  // Whether `context_` runs its web content in WebKit's sandbox: probed with the first web view.
  bool sandboxed_ = false;
  // The sandboxed context given up, kept while web views made with it may remain.
  WebKitWebContext* abandoned_ = nullptr;
  // Sandboxed web processes that died before their page committed.
  int early_sandbox_crashes_ = 0;
  bool spell_checking_ = false;
  guint spelling_source_ = 0;  // spell checking to be switched on
};

}  // namespace korvanta::webview
