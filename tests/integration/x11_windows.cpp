// What the integration tests see of the shell's windows on their own X display, and how they close one:
//   x11_windows list            one line per titled top-level window: "<viewable 0|1>\t<title>"
//   x11_windows close <title>   asks the window to close (WM_DELETE_WINDOW), as a window manager would
//   x11_windows minimising      prints "ready", then the title of each window that asks to be minimised,
//                               one a line, until it is ended
// There is no window manager on the test display, so top-level windows are children of the root, and a
// window asking to be minimised stays on the screen: what a window manager would be asked is all there is
// to see. A window asks either on the screen (a WM_CHANGE_STATE message to the root, ICCCM 4.1.4) or as it
// is mapped (the initial state IconicState in its WM_HINTS).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TopLevel {
  ::Window id;
  bool viewable;
  std::string title;
};

std::string title_of(Display* display, ::Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &rest,
                         &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

// A window may be destroyed between listing it and reading it (a second launch's process ending, a
// popup going away); Xlib's default handler would end the program with status 1 for that BadWindow.
// Such a window is left out of the list instead.
int ignore_vanished_window(Display*, XErrorEvent*) { return 0; }

std::vector<TopLevel> top_level_windows(Display* display) {
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  std::vector<TopLevel> windows;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return windows;
  for (unsigned int i = 0; i < count; ++i) {
    std::string title = title_of(display, children[i]);
    if (title.empty()) continue;
    XWindowAttributes attributes;
    const bool viewable =
        XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable;
    windows.push_back({children[i], viewable, std::move(title)});
  }
  if (children != nullptr) XFree(children);
  return windows;
}

bool mapped_iconic(Display* display, ::Window window) {
  XWMHints* hints = XGetWMHints(display, window);
  if (hints == nullptr) return false;
  const bool iconic = (hints->flags & StateHint) != 0 && hints->initial_state == IconicState;
  XFree(hints);
  return iconic;
}

[[noreturn]] void print_minimising(Display* display) {
  const Atom change_state = XInternAtom(display, "WM_CHANGE_STATE", False);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    ::Window asking = 0;
    if (event.type == ClientMessage && event.xclient.message_type == change_state &&
        event.xclient.data.l[0] == IconicState) {
      asking = event.xclient.window;
    } else if (event.type == MapNotify && mapped_iconic(display, event.xmap.window)) {
      asking = event.xmap.window;
    }
    if (asking == 0) continue;
    std::printf("%s\n", title_of(display, asking).c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open display\n");
    return 2;
  }
  XSetErrorHandler(ignore_vanished_window);
  if (argc == 2 && std::strcmp(argv[1], "minimising") == 0) print_minimising(display);
  const std::vector<TopLevel> windows = top_level_windows(display);
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    for (const TopLevel& window : windows)
      std::printf("%d\t%s\n", window.viewable ? 1 : 0, window.title.c_str());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "close") == 0) {
    int closed = 0;
    for (const TopLevel& window : windows) {
      if (window.title != argv[2]) continue;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window.id;
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, window.id, False, NoEventMask, &event);
      ++closed;
    }
    XSync(display, False);
    XCloseDisplay(display);
    if (closed == 0) std::fprintf(stderr, "no window titled %s\n", argv[2]);
    return closed == 0 ? 1 : 0;
  }
  std::fprintf(stderr, "usage: x11_windows list | close <title> | minimising\n");
  return 2;
}
