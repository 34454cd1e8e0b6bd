// The remembered place part (remembered_place.hpp): added by the application facade before the window
// is shown, driven by the window's GTK signals; main thread only.
#include "platform/webview/window/parts/remembered_place.hpp"

#include <gdk/gdkx.h>

#include <algorithm>

namespace korvanta::webview {
namespace {

// How much of a window must lie on a monitor for its title bar to be reachable.
constexpr int kVisibleMargin = 64;

// Whether a `kVisibleMargin` square of the rectangle's top edge is on some monitor's work area.
bool reachable(const GdkRectangle& rect) {
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    const int left = std::max(rect.x, area.x);
    const int right = std::min(rect.x + rect.width, area.x + area.width);
    const int top = std::max(rect.y, area.y);
    const int bottom = std::min(rect.y + kVisibleMargin, area.y + area.height);
    if (right - left >= kVisibleMargin && bottom - top >= std::min(kVisibleMargin, rect.height)) return true;
  }
  return false;
}

// The primary monitor's work area, or the first one's.
GdkRectangle primary_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  static_cast<RememberedPlace*>(data)->configured(
      GdkRectangle{event->x, event->y, event->width, event->height});
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0) static_cast<RememberedPlace*>(data)->changed();
  return FALSE;
}

}  // namespace

void RememberedPlace::configured(const GdkRectangle& geometry) {
  // A window raised or restacked gets a configure event too, with its geometry as it was: reading the
  // place back would cost X round trips for nothing.
  if (configured_ && gdk_rectangle_equal(&*configured_, &geometry)) return;
  configured_ = geometry;
  changed();
}

void RememberedPlace::changed() {
  // A compositor's one change may arrive as a configure event and a state event, in either order (under
  // Wayland the new size comes before the maximised state): the place is read once both are in.
  if (settle_source_ == 0) {
    settle_source_ = g_idle_add(
        [](gpointer data) {
          auto* place = static_cast<RememberedPlace*>(data);
          place->settle_source_ = 0;
          place->settle();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void RememberedPlace::settle() {
  const bool maximized = gtk_window_is_maximized(window_.gtk_window);
  auto& kept = remembered_.placement;
  WindowPlacement now = kept.value_or(WindowPlacement{});
  if (!kept) {
    gtk_window_get_default_size(window_.gtk_window, &now.width, &now.height);
    gtk_window_get_position(window_.gtk_window, &now.x, &now.y);
  }
  // The size and place to come back to are those of the window when it is not maximised.
  if (!maximized) {
    gtk_window_get_position(window_.gtk_window, &now.x, &now.y);
    gtk_window_get_size(window_.gtk_window, &now.width, &now.height);
  }
  now.maximized = maximized;
  if (kept == now) return;
  kept = now;
  remember();
}

RememberedPlace::RememberedPlace(WebWindow& window, WindowMemory* memory) : window_(window), memory_(memory) {
  if (memory_ == nullptr) return;
  remembered_ = memory_->recall(window_.label);
  if (const auto& kept = remembered_.placement) {
    const GdkRectangle area = primary_work_area();
    int width = kept->width;
    int height = kept->height;
    // A window larger than the screen it comes back to is shrunk to fit it.
    if (area.width > 0 && area.height > 0) {
      width = std::min(width, area.width);
      height = std::min(height, area.height);
    }
    gtk_window_set_default_size(window_.gtk_window, width, height);
    // Wayland lets no window place itself; there only the size and the maximised state come back.
    const bool placeable = GDK_IS_X11_DISPLAY(gdk_display_get_default());
    if (placeable && reachable(GdkRectangle{kept->x, kept->y, width, height})) {
      gtk_window_set_position(window_.gtk_window, GTK_WIN_POS_NONE);
      gtk_window_move(window_.gtk_window, kept->x, kept->y);
    } else {
      // Its monitor is gone (or never was): on the primary monitor, centred.
      gtk_window_set_position(window_.gtk_window, GTK_WIN_POS_CENTER);
    }
    if (kept->maximized) gtk_window_maximize(window_.gtk_window);
  }
  g_signal_connect(window_.gtk_window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_.gtk_window, "window-state-event", G_CALLBACK(on_state), this);
}

RememberedPlace::~RememberedPlace() {
  if (settle_source_ != 0) g_source_remove(settle_source_);
}

void RememberedPlace::remember_zoom(double level) {
  remembered_.zoom = level;
  remember();
}

void RememberedPlace::remember() {
  if (memory_ != nullptr) memory_->remember(window_.label, remembered_);
}

}  // namespace korvanta::webview
