// The windows not yet destroyed, by label: the one place that finds a window by its label or by its web
// view. Owned by the application facade; main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/webview/window/web_window.hpp"

namespace korvanta::webview {

class WindowRegistry {
 public:
  using Windows = std::map<std::string, std::unique_ptr<WebWindow>, std::less<>>;

  WebWindow& add(std::unique_ptr<WebWindow> window);
  WebWindow* find(std::string_view label) const;
  // The window showing `view`, if it is still one of ours.
  WebWindow* find(WebKitWebView* view) const;
  Result<WebWindow*> require(std::string_view label) const;
  // Forgets and frees `window`; false when it is not the registered window of its label.
  bool remove(WebWindow& window);

  bool empty() const { return windows_.empty(); }
  std::vector<std::string> labels() const;
  const Windows& all() const { return windows_; }

 private:
  Windows windows_;
};

}  // namespace korvanta::webview
