// What a browser gives the page of a window, for the hosted application's window: zoom (Ctrl+plus,
// Ctrl+minus, Ctrl+0, remembered), find in page (Ctrl+F, a small bar above the page) and print (Ctrl+P).
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include "platform/webview/web_window.hpp"

namespace korvanta::webview {

// The window's content: the find bar above the web view, the shortcuts, and the remembered zoom.
GtkWidget* add_page_tools(WebWindow& window);

// Disconnects the page tools from the window, whose web view is going; their widgets go with it.
void remove_page_tools(WebWindow& window);

// The zoom levels the shortcuts step through.
double next_zoom_level(double current, int direction);

}  // namespace korvanta::webview
