#include "platform/webview/remembered_window.hpp"

#include <gdk/gdkx.h>

#include <algorithm>

#include "platform/webview/application_impl.hpp"

namespace korvanta::webview {
namespace {

// How much of a window must lie on a monitor for its title bar to be reachable.
constexpr int kVisibleMargin = 64;

WindowMemory* memory_of(const WebWindow& window) { return window.app->window_memory.get(); }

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

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto& window = *static_cast<WebWindow*>(data);
  // The size and place to come back to are those of the window when it is not maximised.
  if (gtk_window_is_maximized(window.window)) return FALSE;
  WindowPlacement now;
  gtk_window_get_position(window.window, &now.x, &now.y);
  gtk_window_get_size(window.window, &now.width, &now.height);
  auto& kept = window.remembered.placement;
  if (kept && kept->x == now.x && kept->y == now.y && kept->width == now.width &&
      kept->height == now.height) {
    return FALSE;
  }
  now.maximized = false;
  kept = now;
  remember_window(window);
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& window = *static_cast<WebWindow*>(data);
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) == 0) return FALSE;
  const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  auto& kept = window.remembered.placement;
  if (!kept) {
    kept = WindowPlacement{};
    gtk_window_get_default_size(window.window, &kept->width, &kept->height);
    gtk_window_get_position(window.window, &kept->x, &kept->y);
  }
  if (kept->maximized == maximized) return FALSE;
  kept->maximized = maximized;
  remember_window(window);
  return FALSE;
}

}  // namespace

void restore_and_track_placement(WebWindow& window) {
  WindowMemory* memory = memory_of(window);
  if (memory == nullptr) return;
  if (const auto& kept = window.remembered.placement) {
    const GdkRectangle area = primary_work_area();
    int width = kept->width;
    int height = kept->height;
    // A window larger than the screen it comes back to is shrunk to fit it.
    if (area.width > 0 && area.height > 0) {
      width = std::min(width, area.width);
      height = std::min(height, area.height);
    }
    gtk_window_set_default_size(window.window, width, height);
    // Wayland lets no window place itself; there only the size and the maximised state come back.
    const bool placeable = GDK_IS_X11_DISPLAY(gdk_display_get_default());
    if (placeable && reachable(GdkRectangle{kept->x, kept->y, width, height})) {
      gtk_window_set_position(window.window, GTK_WIN_POS_NONE);
      gtk_window_move(window.window, kept->x, kept->y);
    } else {
      // Its monitor is gone (or never was): on the primary monitor, centred.
      gtk_window_set_position(window.window, GTK_WIN_POS_CENTER);
    }
    if (kept->maximized) gtk_window_maximize(window.window);
  }
  g_signal_connect(window.window, "configure-event", G_CALLBACK(on_configure), &window);
  g_signal_connect(window.window, "window-state-event", G_CALLBACK(on_state), &window);
}

void remember_window(WebWindow& window) {
  if (WindowMemory* memory = memory_of(window)) memory->remember(window.label, window.remembered);
}

}  // namespace korvanta::webview
