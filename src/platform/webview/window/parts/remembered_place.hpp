// Windows come back where they were: the size, position, maximised state and page zoom of each window,
// kept by the application's window memory (a service; without one nothing is kept). A part of every
// window, added by the application facade before the window is shown; main thread only.
#pragma once

#include <optional>

#include "platform/webview/window/web_window.hpp"

namespace korvanta::webview {

class RememberedPlace final : public WindowPart {
 public:
  // Puts the new window where `memory` last saw it, back on a screen when that place is on none, and keeps
  // the memory up to date as the window moves, resizes or (un)maximises.
  RememberedPlace(WebWindow& window, WindowMemory* memory);
  ~RememberedPlace() override;

  std::optional<double> zoom() const { return remembered_.zoom; }
  void remember_zoom(double level);

  // For the window's GTK signals: the window moved, resized or (un)maximised.
  void changed();
  // For its configure events: `geometry` as the event gives it; only a new one may be a change.
  void configured(const GdkRectangle& geometry);

 private:
  // Hands the remembered record (placement and zoom) to the memory.
  void remember();
  // Reads the window's place and maximised state and remembers them when they changed.
  void settle();

  WebWindow& window_;
  WindowMemory* memory_;
  // What the window memory keeps of the window, as it is now.
  RememberedWindow remembered_;
  guint settle_source_ = 0;                 // the pending settle(), if any
  std::optional<GdkRectangle> configured_;  // the last configure event's geometry
};

}  // namespace korvanta::webview
