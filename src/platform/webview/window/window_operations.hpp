// The operations on one window, in one table: the application's window facade (native callers, any
// thread) and the pages' `window.*` calls (the calling window only) both run them from here.
// Run on the main thread, called by the facade's window port and the bridge.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "platform/webview/window/web_window.hpp"

namespace korvanta::webview {

enum class WindowOperation {
  IsVisible,
  IsMaximized,
  IsMinimized,
  IsFocused,
  IsResizable,
  Title,
  CurrentUrl,
  ScaleFactor,
  InnerSize,
  OuterSize,
  Show,
  Hide,
  Minimize,
  Unminimize,
  Focus,
  ToggleMaximize,
  Close,  // like the window's close button: the close handlers may cancel it
};

// The operation a page calls as "window:<name>"; whether the page may is access control's decision.
std::optional<WindowOperation> window_operation_named(std::string_view name);

// Whether the operation may destroy the window, so a page's call must be answered before it runs.
bool ends_window(WindowOperation operation);

// Runs `operation` on `window` (main thread): a query answers with its value, an action with null.
nlohmann::ordered_json perform(WebWindow& window, WindowOperation operation);

}  // namespace korvanta::webview
