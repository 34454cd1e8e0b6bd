// What the engine asks about a web view whose request or download it serves: the windows answer it (the
// application facade implements it over the window registry). Called on the main thread from WebKit's
// signals.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace korvanta::webview {

class ViewOwners {
 public:
  virtual ~ViewOwners() = default;
  // Whether `view` belongs to the window meant for the local page, the only one that may read it.
  virtual bool may_read_local_page(WebKitWebView* view) = 0;
  // The window showing `view`, as the parent of a dialog; null when it is none of ours.
  virtual GtkWindow* window_of(WebKitWebView* view) = 0;
};

}  // namespace korvanta::webview
