// What the toolkit remembers of a window across restarts: where it was, how large, whether maximised, and
// the zoom of its page. A service the application may be given; without one, windows start as defined.
// Implemented by the store (platform/store).
#pragma once

#include <optional>
#include <string_view>

namespace korvanta::webview {

struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

struct RememberedWindow {
  // The size and position are those of the window when not maximised.
  std::optional<WindowPlacement> placement;
  std::optional<double> zoom;
  friend bool operator==(const RememberedWindow&, const RememberedWindow&) = default;
};

// Called on the main thread.
class WindowMemory {
 public:
  virtual ~WindowMemory() = default;
  virtual RememberedWindow recall(std::string_view label) = 0;
  virtual void remember(std::string_view label, const RememberedWindow& window) = 0;
};

}  // namespace korvanta::webview
