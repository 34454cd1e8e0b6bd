// The engine under every window: the main-thread dispatcher and the web context the web views are made
// with, with the local scheme and downloads registered on it, made with the first web view and given up
// for an unsandboxed one when sandboxed web processes keep dying. Built by the application facade on the
// main thread; main thread only, except the dispatcher's `post` and `run_on_main`.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/webview/engine/assets.hpp"
#include "platform/webview/engine/main_thread.hpp"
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

  // The web context for a new web view, made on first use: until a page is wanted, WebKit runs no process.
  WebKitWebContext* web_context();
  // Whether `view` was made with the web context new views get now.
  bool is_current(WebKitWebView* view) const;
  // A web process of `view` died before its page committed. Past a second such death in the sandbox,
  // anywhere, new web views run outside it.
  void early_crash(WebKitWebView* view);

 private:
  void leave_sandbox(const std::string& reason);
  void serve(WebKitWebContext* context);

  MainThreadDispatcher dispatcher_;  // any thread
  const std::string identifier_;
  const Assets& assets_;
  ViewOwners& views_;
  WebKitWebContext* context_ = nullptr;
  // Whether `context_` runs its web content in WebKit's sandbox: probed with the first web view.
  bool sandboxed_ = false;
  // The sandboxed context given up, kept while web views made with it may remain.
  WebKitWebContext* abandoned_ = nullptr;
  // Sandboxed web processes that died before their page committed.
  int early_sandbox_crashes_ = 0;
};

}  // namespace korvanta::webview
