// Windows come back where they were: the size, position, maximised state and page zoom of each window,
// kept by the application's window memory (a service; without one nothing is kept). Main thread only.
#pragma once

#include "platform/webview/web_window.hpp"

namespace korvanta::webview {

// Puts a new window where the memory last saw it, back on a screen when that place is on none, and
// keeps the memory up to date as the window moves, resizes or (un)maximises. Call before it is shown.
void restore_and_track_placement(WebWindow& window);

// Hands the window's remembered record (placement and zoom) to the memory.
void remember_window(WebWindow& window);

}  // namespace korvanta::webview
