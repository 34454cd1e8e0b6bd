// Loading a hidden window's page in the background once nothing else is going on, so that its first show
// finds the page there, laid out and painted off screen, instead of starting a web process then. The
// window stays hidden: it is neither shown nor focused, and counts as hidden for everything that asks.
// Main thread only.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>

#include "platform/webview/window/window_host.hpp"

namespace korvanta::webview {

class IdlePreparation {
 public:
  IdlePreparation() = default;
  ~IdlePreparation() { cancel(); }
  IdlePreparation(const IdlePreparation&) = delete;
  IdlePreparation& operator=(const IdlePreparation&) = delete;

  // Gives window `label` its web view, loading its page and painting it off screen, once the page of
  // window `after` has loaded (at once when there is no such window; never while its web processes die
  // before showing a page) and the main thread has been quiet for a few seconds. Nothing is done when by
  // then the window has its web view already (it was shown) or is gone. A later call replaces an earlier
  // one still waiting.
  void start(WindowHost& host, std::string label, std::string after);
  void cancel();

 private:
  static gboolean tick(gpointer self);
  // Whether the waiting is over: the window prepared, or nothing left to prepare.
  bool step();
  // Whether the prepared page has loaded and painted off screen, its content back in the window.
  bool painted(WebWindow& window);
  // Whether `view` is loading, and has not been at it past the wait limit since started_us_.
  bool still_loading(WebKitWebView* view) const;

  WindowHost* host_ = nullptr;
  std::string label_;
  std::string after_;
  guint source_ = 0;
  std::int64_t started_us_ = 0;  // when the waiting began: for the first page's load, then for painting
  std::int64_t cpu_us_ = 0;      // the main thread's CPU time at the last tick
  int quiet_ticks_ = 0;
  int painted_ticks_ = 0;
};

}  // namespace korvanta::webview
