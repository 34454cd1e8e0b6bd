// The narrow handle a web window and its parts have on the rest of the toolkit: the engine, the
// configuration, the grants' word on a page, the system browser, the window memory, the bridge and the
// registry. The application facade implements it. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "core/config.hpp"
#include "platform/webview/engine/engine.hpp"
#include "platform/webview/window/window_memory.hpp"

namespace korvanta::webview {

struct WebWindow;

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual Engine& engine() = 0;
  virtual const AppConfig& config() const = 0;
  // Whether some grant admits the page at `uri` in window `label`: the pages that window is meant for.
  virtual bool admits_page(std::string_view label, std::string_view uri) const = 0;
  // Sends an external address to the system URL opener; drops anything else.
  virtual void open_externally(std::string_view uri) = 0;
  // Null when the application keeps no windows' places.
  virtual WindowMemory* window_memory() = 0;
  virtual WebWindow* find(std::string_view label) = 0;
  // GTK has destroyed `window`; the host forgets and frees it.
  virtual void window_destroyed(WebWindow& window) = 0;

  // The bridge: its message handler on the window's content manager (connected with the window as the
  // signal's data), and a fresh secret with its injected script for the window's next document.
  virtual void connect_bridge(WebWindow& window) = 0;
  virtual void disconnect_bridge(WebWindow& window) = 0;
  virtual void new_document(WebWindow& window) = 0;
};

}  // namespace korvanta::webview
