// Waits for the top-level window titled TITLE to show its first painted frame and prints, as JSON, the
// CLOCK_MONOTONIC times (ms) at which it was first seen viewable and first showed more than one colour.
// A web view that has not painted yet is one flat colour; the first frame of a page is not. The window's
// pixels are read from the X server every 4 ms, so the figure is never earlier than the screen.
// Given the bus name of a tray item, it first clicks that item (StatusNotifierItem.Activate) and prints
// when it sent the click.
//
// usage: first_paint TITLE [TIMEOUT_SECONDS [TRAY_ITEM_BUS_NAME]]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace {

double now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void sleep_ms(long ms) {
  timespec pause{0, ms * 1000000L};
  nanosleep(&pause, nullptr);
}

std::optional<Window> find_titled(Display* display, Window root, const std::string& title) {
  Window parent = 0;
  Window returned_root = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &returned_root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
    if (!found) found = find_titled(display, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool viewable(Display* display, Window window, int& width, int& height) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  width = attributes.width;
  height = attributes.height;
  return attributes.map_state == IsViewable;
}

// More than one colour over a grid of every 8th pixel of the window.
bool painted(Display* display, Window window, int width, int height) {
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool varied = false;
  for (int y = 0; y < height && !varied; y += 8) {
    for (int x = 0; x < width; x += 8) {
      if (XGetPixel(image, x, y) != first) {
        varied = true;
        break;
      }
    }
  }
  XDestroyImage(image);
  return varied;
}

int no_errors(Display*, XErrorEvent*) { return 0; }  // a window may go while it is being read

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: first_paint TITLE [TIMEOUT_SECONDS]\n");
    return 2;
  }
  const std::string title = argv[1];
  const double deadline = now_ms() + 1000.0 * (argc > 2 ? std::atof(argv[2]) : 30.0);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "first_paint: no display\n");
    return 1;
  }
  XSetErrorHandler(no_errors);
  std::optional<double> clicked;
  if (argc > 3) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
      std::fprintf(stderr, "first_paint: no session bus\n");
      return 1;
    }
    GDBusMessage* click = g_dbus_message_new_method_call(argv[3], "/StatusNotifierItem",
                                                         "org.kde.StatusNotifierItem", "Activate");
    g_dbus_message_set_body(click, g_variant_new("(ii)", 0, 0));
    g_dbus_message_set_flags(click, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    clicked = now_ms();
    const bool sent =
        g_dbus_connection_send_message(bus, click, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(click);
    if (!sent || !g_dbus_connection_flush_sync(bus, nullptr, nullptr)) {
      std::fprintf(stderr, "first_paint: the click was not sent\n");
      return 1;
    }
  }
  std::optional<double> shown;
  while (now_ms() < deadline) {
    int width = 0;
    int height = 0;
    const auto window = find_titled(display, DefaultRootWindow(display), title);
    if (window && viewable(display, *window, width, height)) {
      const double read_at = now_ms();
      if (!shown) shown = read_at;
      if (painted(display, *window, width, height)) {
        std::printf("{\"clicked_ms\": %.3f, \"shown_ms\": %.3f, \"painted_ms\": %.3f}\n", clicked.value_or(0),
                    *shown, read_at);
        XCloseDisplay(display);
        return 0;
      }
    }
    sleep_ms(4);
  }
  std::fprintf(stderr, "first_paint: \"%s\" did not paint in time\n", title.c_str());
  XCloseDisplay(display);
  return 1;
}
