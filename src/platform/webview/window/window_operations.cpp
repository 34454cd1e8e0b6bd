// The table of window operations (window_operations.hpp): run on the main thread for the facade's
// window port and for the bridge.
#include "platform/webview/window/window_operations.hpp"

#include <array>

namespace korvanta::webview {
namespace {

using nlohmann::ordered_json;

ordered_json size_json(int width, int height) { return ordered_json{{"width", width}, {"height", height}}; }

ordered_json inner_size(WebWindow& w) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(w.gtk_window, &width, &height);
  return size_json(width, height);
}

ordered_json outer_size(WebWindow& w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window));
  if (gdk == nullptr) return inner_size(w);  // not realised yet: no frame
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  return size_json(frame.width, frame.height);
}

struct Entry {
  std::string_view name;
  WindowOperation operation;
  ordered_json (*run)(WebWindow&);
};

// In the order of the enumeration, so an operation is its own index.
constexpr std::array<Entry, 17> kOperations{{
    {"is_visible", WindowOperation::IsVisible,
     [](WebWindow& w) -> ordered_json { return gtk_widget_get_visible(GTK_WIDGET(w.gtk_window)) != 0; }},
    {"is_maximized", WindowOperation::IsMaximized,
     [](WebWindow& w) -> ordered_json { return gtk_window_is_maximized(w.gtk_window) != 0; }},
    {"is_minimized", WindowOperation::IsMinimized, [](WebWindow& w) -> ordered_json { return w.minimized; }},
    {"is_focused", WindowOperation::IsFocused,
     [](WebWindow& w) -> ordered_json { return gtk_window_is_active(w.gtk_window) != 0; }},
    {"is_resizable", WindowOperation::IsResizable,
     [](WebWindow& w) -> ordered_json { return gtk_window_get_resizable(w.gtk_window) != 0; }},
    {"title", WindowOperation::Title,
     [](WebWindow& w) -> ordered_json {
       const char* title = gtk_window_get_title(w.gtk_window);
       return std::string(title != nullptr ? title : "");
     }},
    {"current_url", WindowOperation::CurrentUrl, [](WebWindow& w) -> ordered_json { return current_uri(w); }},
    {"scale_factor", WindowOperation::ScaleFactor,
     [](WebWindow& w) -> ordered_json { return gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window)); }},
    {"inner_size", WindowOperation::InnerSize, inner_size},
    {"outer_size", WindowOperation::OuterSize, outer_size},
    {"show", WindowOperation::Show,
     [](WebWindow& w) -> ordered_json {
       ensure_web_view(w);
       gtk_widget_show(GTK_WIDGET(w.gtk_window));
       return nullptr;
     }},
    {"hide", WindowOperation::Hide,
     [](WebWindow& w) -> ordered_json {
       gtk_widget_hide(GTK_WIDGET(w.gtk_window));
       return nullptr;
     }},
    {"minimize", WindowOperation::Minimize,
     [](WebWindow& w) -> ordered_json {
       gtk_window_iconify(w.gtk_window);
       return nullptr;
     }},
    {"unminimize", WindowOperation::Unminimize,
     [](WebWindow& w) -> ordered_json {
       // On a mapped window that is not minimised, deiconifying only raises it again (see focus).
       if (w.minimized || !gtk_widget_get_mapped(GTK_WIDGET(w.gtk_window)))
         gtk_window_deiconify(w.gtk_window);
       return nullptr;
     }},
    {"focus", WindowOperation::Focus,
     [](WebWindow& w) -> ordered_json {
       ensure_web_view(w);  // presenting shows the window
       // A window that has the focus already is left where it is: presenting it again restacks it, and
       // each restack costs the window manager's configure event and, for GTK and WebKit, X round trips
       // on this thread (a tray icon clicked again and again, a link after link).
       if (!gtk_window_is_active(w.gtk_window) || w.minimized) gtk_window_present(w.gtk_window);
       gtk_widget_grab_focus(GTK_WIDGET(w.view));
       return nullptr;
     }},
    {"toggle_maximize", WindowOperation::ToggleMaximize,
     [](WebWindow& w) -> ordered_json {
       if (gtk_window_is_maximized(w.gtk_window)) {
         gtk_window_unmaximize(w.gtk_window);
       } else {
         gtk_window_maximize(w.gtk_window);
       }
       return nullptr;
     }},
    {"close", WindowOperation::Close,
     [](WebWindow& w) -> ordered_json {
       request_close(w);
       return nullptr;
     }},
}};

constexpr bool in_enumeration_order() {
  for (std::size_t i = 0; i < kOperations.size(); ++i) {
    if (static_cast<std::size_t>(kOperations[i].operation) != i) return false;
  }
  return true;
}
static_assert(in_enumeration_order());

}  // namespace

std::optional<WindowOperation> window_operation_named(std::string_view name) {
  for (const Entry& entry : kOperations) {
    if (entry.name == name) return entry.operation;
  }
  return std::nullopt;
}

bool ends_window(WindowOperation operation) { return operation == WindowOperation::Close; }

nlohmann::ordered_json perform(WebWindow& window, WindowOperation operation) {
  return kOperations[static_cast<std::size_t>(operation)].run(window);
}

}  // namespace korvanta::webview
