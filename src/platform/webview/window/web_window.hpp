// One web-view window: a GTK window holding one web view, its signals (close, state, navigation policy, new
// windows, loads, crashes), the page it shows now and the parts it is composed of (window/parts/: error
// page, page tools, foreign-page bar, remembered place), each owning its own fields. A window created hidden
// gets its web view, and with it a web process, only when it is first shown or navigated: a window nobody
// opens costs no page. Called by the application facade, the bridge and the parts; main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/webview/window/window_host.hpp"
#include "shell/ports/tray.hpp"
#include "shell/ports/windows.hpp"

namespace korvanta::webview {

// A feature a window is composed of, owning its own fields. Told, in the order the parts were added, when
// the window's web view is made, when a page commits and when the web view goes.
class WindowPart {
 public:
  virtual ~WindowPart() = default;
  // The widget to put in the window in place of `content` (the web view, or what earlier parts made of it).
  virtual GtkWidget* view_made(GtkWidget* content) { return content; }
  virtual void committed() {}
  // The web view is going: disconnect from it and from the part's widgets, which may outlive the window.
  virtual void view_released() {}
};

struct WebWindow {
  WindowHost* host = nullptr;
  std::string label;
  GtkWindow* gtk_window = nullptr;
  WebKitWebView* view = nullptr;                // null until the window is first shown or navigated
  WebKitUserContentManager* content = nullptr;  // with the view
  // The page the web view loads when it is made.
  std::string page_uri;
  // The secret given to the newest document's top frame in the injected script.
  std::string token;
  // The main-frame response allowed last since the last commit: the address it came from and the
  // secret issued for its document. None after a commit, and while no response has been decided (an
  // error page or about:blank commits without one).
  struct DecidedResponse {
    std::string token;
    std::string url;
  };
  std::optional<DecidedResponse> decided;
  // The page now shown, as its load committed: the secret and the address of the response it came
  // from, or no secret and "about:blank" when it came from none. Calls are judged by these alone.
  std::string committed_token;
  std::string committed_url;
  // Events this page listens to, each with the page's listener ids.
  std::map<std::string, std::set<std::int64_t>, std::less<>> listens;
  std::vector<std::function<bool()>> close_handlers;
  bool minimized = false;
  // Whether the web view's web process has committed a page since it started, and how many of the
  // view's web processes in a row died before they did.
  bool process_committed = false;
  int early_crashes = 0;
  // The offscreen window that holds the window's content while its page paints ahead (see
  // paint_off_screen); null while the content is in the window.
  GtkWidget* off_screen = nullptr;
  std::vector<std::unique_ptr<WindowPart>> parts;

  template <class Part, class... Args>
  Part& add_part(Args&&... args) {
    auto part = std::make_unique<Part>(*this, std::forward<Args>(args)...);
    Part& added = *part;
    parts.push_back(std::move(part));
    return added;
  }
};

// Makes the window `options` describes, without parts and not yet shown: no address or a path is the
// embedded page, anything else must be an absolute URL.
Result<std::unique_ptr<WebWindow>> make_window(WindowHost& host, const WebViewWindowOptions& options);

// Shows the window when `options` say so: a visible window starts loading its page at once, a hidden one
// once it is shown or navigated.
void open_window(WebWindow& window, const WebViewWindowOptions& options);

// Disconnects the window from its web view and what came with it; the widgets stay to be destroyed.
void release_web_view(WebWindow& window);

// Gives the window its web view, loading `page_uri`, unless it has one; content painted off screen comes
// back into the window first.
void ensure_web_view(WebWindow& window);

// Moves a hidden window's content into an offscreen window, where WebKit takes it for shown and lays out
// and paints its page. A page never on the screen has done neither, and doing both at its first show is
// most of that show's time. Only where pages paint without compositing: an offscreen window has no GL.
// Returns whether it moved.
bool paint_off_screen(WebWindow& window);
// Puts content painted off screen back into its window, keeping what was painted; nothing when it is there.
void return_from_off_screen(WebWindow& window);

// Puts a new web view, made with the application's current web context, in place of the window's one and
// loads `uri` in it. A web view keeps the context it was made with for its whole life.
void replace_web_view(WebWindow& window, const std::string& uri);

// Loads `uri` in the window's web view, making the view first if the window has none yet.
void load_page(WebWindow& window, const std::string& uri);

// Runs the close handlers; destroys the window unless one cancelled. True when it was destroyed.
bool request_close(WebWindow& window);

// Destroys the window; the application forgets it once GTK has.
void destroy_window(WebWindow& window);

// Whether the page at `uri` is one the window's grant is for.
bool meant_for(const WebWindow& window, std::string_view uri);

// Whether the window is meant for the local page (its grant admits it): such a window never leaves it, and
// no other window may read it.
bool meant_for_local_page(const WebWindow& window);

// The current address of the window's web view ("about:blank" before the first load); the page it will
// load while it has no web view.
std::string current_uri(const WebWindow& window);

// Makes the 32x32 PNG `png` every window's icon.
void set_default_window_icon(std::string_view png);

// The PNG `png` decoded; none when it is empty or cannot be read.
std::optional<Image> window_icon_image(std::string_view png);

}  // namespace korvanta::webview
