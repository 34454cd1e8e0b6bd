// A web-view window (web_window.hpp): called by the application facade, the bridge and the parts, and
// by its own GTK and WebKit signals; main thread only.
#include "platform/webview/window/web_window.hpp"

#include <cstdio>

#include "core/url/url.hpp"
#include "platform/webview/engine/downloads.hpp"
#include "platform/webview/engine/local_scheme.hpp"
#include "platform/webview/engine/startup_trace.hpp"

namespace korvanta::webview {
namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  request_close(*static_cast<WebWindow*>(data));
  return TRUE;  // destroyed already, or kept
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  window->host->window_destroyed(*window);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<WebWindow*>(data)->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

}  // namespace

bool meant_for(const WebWindow& window, std::string_view uri) {
  return window.host->admits_page(window.label, uri);
}

bool meant_for_local_page(const WebWindow& window) {
  return meant_for(window, local_page_url(window.host->config(), ""));
}

namespace {

// Where a page may take its window. A window meant for the local page (the Control Center) never leaves
// it. Any other window never shows the local page, and a click on a link to a site it is not meant for
// opens the system browser instead; redirects, form posts and scripted loads (a sign-in at an identity
// provider) stay in the window, where the grant refuses that site every call.
gboolean decide_navigation(WebWindow& window, WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (meant_for(window, uri)) return FALSE;
  const auto parsed = url::parse(uri);
  const bool web = parsed && (parsed->scheme() == "http" || parsed->scheme() == "https");
  const bool clicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      !webkit_navigation_action_is_redirect(action);
  const bool local_window = meant_for_local_page(window);
  const bool local_target = on_local_scheme(window.host->config(), uri);
  if (clicked && web) {
    window.host->open_externally(uri);
  } else if (!local_window && !local_target) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return decide_navigation(*window, decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    window->host->open_externally(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    if (is_download(response)) {
      // The page stays, and so does its secret: a file to save is no new document.
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    // A fresh secret for the document about to be committed. Installed while the web process waits for
    // the decision on the main resource's response, so the new document's top frame gets the new script;
    // it becomes the window's trusted secret when that load commits.
    window->host->new_document(*window);
    const char* from = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
    window->decided = WebWindow::DecidedResponse{.token = window->token, .url = from != nullptr ? from : ""};
  }
  return FALSE;  // the default decision
}

// `window.open()` skips the new-window policy and asks for a view directly.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  window->host->open_externally(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_FINISHED) window->host->engine().page_loaded();
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // From here the new page is the one that calls; the old one and its secret are gone. The page is
  // judged by the response it came from, which the window itself decided, paired with the secret issued
  // for that document. Not by the web view's address: while a load the shell asked for is pending, that
  // names the requested page even when another navigation (one the page started) is the one committing,
  // so a foreign page racing the shell's loads would be judged as the hosted one. Not by the shell's own
  // request either, for the same reason. A commit with no response decided since the last one (an error
  // page, about:blank) gets no secret and no address, and so no rights.
  if (window->decided) {
    startup_trace("load_committed");
    window->committed_token = std::move(window->decided->token);
    window->committed_url = std::move(window->decided->url);
  } else {
    window->committed_token.clear();
    window->committed_url = "about:blank";
  }
  window->decided.reset();
  window->listens.clear();
  window->process_committed = true;
  window->early_crashes = 0;
  for (const auto& part : window->parts) part->committed();
}

// A response whose load failed before it committed never becomes the shown page.
gboolean forget_failed_response(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  static_cast<WebWindow*>(data)->decided.reset();
  return FALSE;  // the error page, where the window has one, is shown by the next handler
}

// Web processes of one view in a row that may die before they commit a page before the view stops
// loading it again: past that the shell would only restart a crashing process forever.
constexpr int kEarlyCrashLimit = 3;

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& window = *static_cast<WebWindow*>(data);
  WindowHost& host = *window.host;
  Engine& engine = host.engine();
  // Where the load that crashed was going; loaded again, never judged by.
  const char* shown = webkit_web_view_get_uri(view);
  const std::string uri = shown != nullptr && *shown != '\0' ? shown : window.page_uri;
  const bool early = !window.process_committed;
  window.process_committed = false;
  if (early && reason == WEBKIT_WEB_PROCESS_CRASHED) engine.early_crash(view);
  if (!engine.is_current(view)) {
    // The view's context runs in the sandbox that was given up, and a context is fixed for a view's
    // life: a new view in the current context takes its place, once this signal is done with the old.
    engine.dispatcher().post([&host, &engine, label = window.label, uri] {
      if (WebWindow* still = host.find(label);
          still != nullptr && still->view != nullptr && !engine.is_current(still->view)) {
        replace_web_view(*still, uri);
      }
    });
    return;
  }
  if (early && ++window.early_crashes >= kEarlyCrashLimit) {
    std::fprintf(
        stderr,
        "the web process of window \"%s\" keeps crashing before it shows a page; not loading it again\n",
        window.label.c_str());
    return;
  }
  // The page is gone with its process; load it again rather than leave a blank window.
  if (early) {
    webkit_web_view_load_uri(view, uri.c_str());
  } else {
    webkit_web_view_reload(view);
  }
}

// Pages cannot close windows themselves: `window.close()` is ignored.
void on_close(WebKitWebView*, gpointer) {}

void move_content(GtkWidget* content, GtkContainer* from, GtkContainer* to) {
  g_object_ref(content);
  gtk_container_remove(from, content);
  gtk_container_add(to, content);
  g_object_unref(content);
}

}  // namespace

void ensure_web_view(WebWindow& window) {
  return_from_off_screen(window);
  if (window.view != nullptr) return;
  WindowHost& host = *window.host;
  window.view = host.engine().new_view();
  window.content =
      WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(window.view)));
  host.connect_bridge(window);
  host.new_document(window);
  window.process_committed = false;
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(window.view, "create", G_CALLBACK(on_create), &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(window.view, "load-failed", G_CALLBACK(forget_failed_response), &window);
  g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
  g_signal_connect(window.view, "close", G_CALLBACK(on_close), &window);
  GtkWidget* content = GTK_WIDGET(window.view);
  for (const auto& part : window.parts) content = part->view_made(content);
  gtk_container_add(GTK_CONTAINER(window.gtk_window), content);
  if (content == GTK_WIDGET(window.view)) gtk_widget_show(content);
  host.engine().load(window.view, window.page_uri);
  if (!meant_for_local_page(window)) startup_trace("load_started");  // its web process launched
}

bool paint_off_screen(WebWindow& window) {
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window.gtk_window));
  if (window.off_screen != nullptr || content == nullptr || !Engine::paints_without_compositing())
    return false;
  // The size the window will show at, so that the page is laid out once.
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(window.gtk_window, &width, &height);
  window.off_screen = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window.off_screen), width, height);
  move_content(content, GTK_CONTAINER(window.gtk_window), GTK_CONTAINER(window.off_screen));
  gtk_widget_show(window.off_screen);
  return true;
}

void return_from_off_screen(WebWindow& window) {
  GtkWidget* off_screen = std::exchange(window.off_screen, nullptr);
  if (off_screen == nullptr) return;
  if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(off_screen))) {
    move_content(content, GTK_CONTAINER(off_screen), GTK_CONTAINER(window.gtk_window));
  }
  gtk_widget_destroy(off_screen);
}

void release_web_view(WebWindow& window) {
  if (window.view == nullptr) return;
  g_signal_handlers_disconnect_by_data(window.content, &window);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  // The parts' widgets may go after the window: they must not call back into it meanwhile.
  for (const auto& part : window.parts) part->view_released();
  window.host->disconnect_bridge(window);
  g_object_unref(window.content);
  window.content = nullptr;
  window.view = nullptr;
  // Content still off screen goes with its offscreen window, as it would with its own window.
  if (GtkWidget* off_screen = std::exchange(window.off_screen, nullptr)) gtk_widget_destroy(off_screen);
}

void replace_web_view(WebWindow& window, const std::string& uri) {
  release_web_view(window);
  if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(window.gtk_window))) gtk_widget_destroy(content);
  // The old page's rights went with it; the new view's first commit grants anew.
  window.decided.reset();
  window.committed_token.clear();
  window.committed_url = "about:blank";
  window.listens.clear();
  window.page_uri = uri;
  ensure_web_view(window);
}

void load_page(WebWindow& window, const std::string& uri) {
  if (window.view == nullptr) {
    window.page_uri = uri;
    ensure_web_view(window);
    return;
  }
  window.host->engine().load(window.view, uri);
}

Result<std::unique_ptr<WebWindow>> make_window(WindowHost& host, const WebViewWindowOptions& options) {
  if (options.label.empty()) return fail("a window needs a label");
  if (host.find(options.label) != nullptr)
    return fail("a window labelled \"" + options.label + "\" already exists");
  // Anything but the embedded page must be an absolute URL.
  const std::string uri = page_address(host.config(), options.url);
  if (auto parsed = url::parse(uri); !parsed)
    return fail("invalid window URL \"" + options.url + "\"", parsed.error());

  auto owned = std::make_unique<WebWindow>();
  WebWindow* window = owned.get();
  window->host = &host;
  window->label = options.label;
  window->page_uri = uri;

  window->gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window->gtk_window, options.title.c_str());
  gtk_window_set_default_size(window->gtk_window, options.width, options.height);
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(window->gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (options.center) gtk_window_set_position(window->gtk_window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window->gtk_window, options.resizable);
  gtk_window_set_focus_on_map(window->gtk_window, options.focused);
  g_signal_connect(window->gtk_window, "delete-event", G_CALLBACK(on_delete_event), window);
  g_signal_connect(window->gtk_window, "window-state-event", G_CALLBACK(on_window_state), window);
  g_signal_connect(window->gtk_window, "destroy", G_CALLBACK(on_destroy), window);

  return owned;
}

void open_window(WebWindow& window, const WebViewWindowOptions& options) {
  if (!options.visible) return;
  ensure_web_view(window);
  gtk_widget_show(GTK_WIDGET(window.gtk_window));
  if (options.focused) {
    gtk_window_present(window.gtk_window);
    gtk_widget_grab_focus(GTK_WIDGET(window.view));
  }
}

bool request_close(WebWindow& window) {
  bool cancelled = false;
  // Copied: a handler may register another one.
  const auto handlers = window.close_handlers;
  for (const auto& handler : handlers) cancelled = handler() || cancelled;
  if (cancelled) return false;
  destroy_window(window);
  return true;
}

void destroy_window(WebWindow& window) {
  gtk_widget_destroy(GTK_WIDGET(window.gtk_window));  // on_destroy removes it
}

std::string current_uri(const WebWindow& window) {
  if (window.view == nullptr) return window.page_uri;
  const char* uri = webkit_web_view_get_uri(window.view);
  return uri != nullptr ? uri : "about:blank";
}

namespace {

// The picture in `png` with an alpha channel, or null; the caller unrefs it.
GdkPixbuf* decode_png_with_alpha(std::string_view png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* picture = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader))
      picture = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  }
  g_object_unref(loader);
  return picture;
}

}  // namespace

void set_default_window_icon(std::string_view png) {
  if (GdkPixbuf* icon = decode_png_with_alpha(png)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
}

std::optional<Image> window_icon_image(std::string_view png) {
  GdkPixbuf* picture = decode_png_with_alpha(png);
  if (picture == nullptr) return std::nullopt;
  const int width = gdk_pixbuf_get_width(picture);
  const int height = gdk_pixbuf_get_height(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  // Eight bits a channel with alpha: four bytes a pixel, taken row by row without the rows' padding.
  Image image{.width = width, .height = height, .rgba = {}};
  image.rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int row = 0; row < height; ++row) {
    const guchar* line = pixels + static_cast<std::ptrdiff_t>(row) * stride;
    image.rgba.insert(image.rgba.end(), line, line + static_cast<std::ptrdiff_t>(width) * 4);
  }
  g_object_unref(picture);
  return image;
}

}  // namespace korvanta::webview
