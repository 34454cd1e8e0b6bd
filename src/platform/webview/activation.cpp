// Handing a later launch's activation token to GDK. A file of its own: the X11 header defines macros
// (Status, None, ...) that clash with names of the toolkit, so it comes last and alone.
#include <gdk/gdk.h>

#include "platform/webview/application_impl.hpp"
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace korvanta::webview {

void Application::use_activation_token(std::string_view token) {
  if (token.empty()) return;
  impl_->on_main([token = std::string(token)] {
    // GDK presents the display's startup id with the next focus request: on Wayland as the
    // xdg-activation token, on X11 as the startup id and the user time it carries.
    GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display))
      gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, token.c_str());
#endif
  });
}

}  // namespace korvanta::webview
