// What a browser gives the page of a window, for the hosted application's window: zoom (Ctrl+plus,
// Ctrl+minus, Ctrl+0, remembered), find in page (Ctrl+F, a small bar above the page) and print (Ctrl+P).
// A part of the hosted application's windows, added by the application facade; main thread only.
#pragma once

#include <gtk/gtk.h>

#include "platform/webview/window/parts/remembered_place.hpp"
#include "platform/webview/window/web_window.hpp"

namespace korvanta::webview {

class PageTools final : public WindowPart {
 public:
  PageTools(WebWindow& window, RememberedPlace& place);

  // The window's content: the find bar above the web view, the shortcuts, and the remembered zoom.
  GtkWidget* view_made(GtkWidget* view) override;
  // Disconnects the page tools from the window, whose web view is going; their widgets go with it.
  void view_released() override;

  // For the part's own signal handlers.
  WebWindow& window;
  RememberedPlace& place;
  // The find bar, its entry and its match count, with the web view.
  GtkWidget* find_bar = nullptr;
  GtkWidget* find_entry = nullptr;
  GtkWidget* find_matches = nullptr;
};

// The zoom levels the shortcuts step through.
double next_zoom_level(double current, int direction);

}  // namespace korvanta::webview
