#include "platform/webview/web_window.hpp"

#include <cstdio>

#include "core/external_url.hpp"
#include "core/url/url.hpp"
#include "platform/webview/application_impl.hpp"
#include "platform/webview/bridge.hpp"
#include "platform/webview/bridge_dispatch.hpp"
#include "platform/webview/downloads.hpp"
#include "platform/webview/error_page.hpp"
#include "platform/webview/foreign_page_bar.hpp"
#include "platform/webview/local_scheme.hpp"
#include "platform/webview/page_tools.hpp"
#include "platform/webview/remembered_window.hpp"

namespace korvanta::webview {
namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  dispatch_call(*static_cast<WebWindow*>(data), value, reply);
  return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  request_close(*static_cast<WebWindow*>(data));
  return TRUE;  // destroyed already, or kept
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  window->app->window_destroyed(window);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<WebWindow*>(data)->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

// A fresh secret for the document about to be committed. Installed while the web process waits for the
// decision on the main resource's response, so the new document's top frame gets the new script; it
// becomes the window's trusted secret when that load commits.
void rotate_token(WebWindow& window) {
  window.token = make_page_token();
  webkit_user_content_manager_remove_all_scripts(window.content);
  const std::string source = bridge_script(window.token, window.label);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window.content, script);
  webkit_user_script_unref(script);
}

}  // namespace

bool meant_for(const WebWindow& window, std::string_view uri) {
  const ContextData& context = *window.app->context;
  return context.access.admits_page(
      {.window = window.label, .local = is_local_page(context.config, uri), .url = uri});
}

bool meant_for_local_page(const WebWindow& window) {
  return meant_for(window, local_page_url(window.app->context->config, ""));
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
  const ContextData& context = *window.app->context;
  const bool local_window = meant_for_local_page(window);
  const bool local_target =
      is_local_page(context.config, uri) || (parsed && parsed->scheme() == kLocalScheme);
  if (clicked && web) {
    window.app->open_externally(uri);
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
    window->app->open_externally(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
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
    rotate_token(*window);
    const char* from = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
    window->decided = WebWindow::DecidedResponse{.token = window->token, .url = from != nullptr ? from : ""};
  }
  return FALSE;  // the default decision
}

// `window.open()` skips the new-window policy and asks for a view directly.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  window->app->open_externally(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<WebWindow*>(data);
  // From here the new page is the one that calls; the old one and its secret are gone. The page is
  // judged by the response it came from, which the window itself decided, paired with the secret issued
  // for that document. Not by the web view's address: while a load the shell asked for is pending, that
  // names the requested page even when another navigation (one the page started) is the one committing,
  // so a foreign page racing the shell's loads would be judged as the hosted one. Not by the shell's own
  // request either, for the same reason. A commit with no response decided since the last one (an error
  // page, about:blank) gets no secret and no address, and so no rights.
  if (window->decided) {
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
  if (window->loading_error_page) {
    window->loading_error_page = false;
  } else {
    window->failed_uri.clear();
  }
  update_foreign_page_bar(*window);
}

// A response whose load failed before it committed never becomes the shown page.
gboolean forget_failed_response(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  static_cast<WebWindow*>(data)->decided.reset();
  return FALSE;  // the error page, where the window has one, is shown by the next handler
}

// Sandboxed web processes that may die before they commit a page before the sandbox is given up. One
// could be bad luck; the second in a row, anywhere, is the sandbox failing on this system.
constexpr int kSandboxCrashLimit = 2;
// Web processes of one view in a row that may die before they commit a page before the view stops
// loading it again: past that the shell would only restart a crashing process forever.
constexpr int kEarlyCrashLimit = 3;

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& window = *static_cast<WebWindow*>(data);
  Application::Impl& app = *window.app;
  // Where the load that crashed was going; loaded again, never judged by.
  const char* shown = webkit_web_view_get_uri(view);
  const std::string uri = shown != nullptr && *shown != '\0' ? shown : window.page_uri;
  const bool early = !window.process_committed;
  window.process_committed = false;
  // Only a process that never committed a page counts against the sandbox: page content runs after the
  // commit, so a hostile page that crashes its process cannot talk the shell out of the sandbox.
  if (early && reason == WEBKIT_WEB_PROCESS_CRASHED && app.sandboxed &&
      webkit_web_view_get_context(view) == app.web_context &&
      ++app.early_sandbox_crashes >= kSandboxCrashLimit) {
    app.leave_sandbox("sandboxed web processes crashed before showing a page");
  }
  if (webkit_web_view_get_context(view) != app.web_context) {
    // The view's context runs in the sandbox that was given up, and a context is fixed for a view's
    // life: a new view in the current context takes its place, once this signal is done with the old.
    app.post([&app, label = window.label, uri] {
      if (WebWindow* still = app.find(label); still != nullptr && still->view != nullptr &&
                                              webkit_web_view_get_context(still->view) != app.web_context) {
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

// Whether the system has a GPU that WebKit can render with: a DRM render node. Without one, WebKit's
// accelerated compositing runs on Mesa's CPU rasterizer, which paints a page seconds later and keeps
// about 90 MiB more per process than painting without compositing (a virtual machine, a remote or
// headless session).
bool has_render_node() {
  static const bool found = [] {
    GDir* devices = g_dir_open("/dev/dri", 0, nullptr);
    if (devices == nullptr) return false;
    bool render_node = false;
    while (const char* name = g_dir_read_name(devices)) {
      if (g_str_has_prefix(name, "renderD")) render_node = true;
    }
    g_dir_close(devices);
    return render_node;
  }();
  return found;
}

}  // namespace

void ensure_web_view(WebWindow& window) {
  if (window.view != nullptr) return;
  Application::Impl& app = *window.app;
  window.content = webkit_user_content_manager_new();
  const std::string detail = "script-message-with-reply-received::" + std::string(kBridgeHandler);
  g_signal_connect(window.content, detail.c_str(), G_CALLBACK(on_script_message), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      window.content, std::string(kBridgeHandler).c_str(), nullptr);
  rotate_token(window);
  window.process_committed = false;

  WebKitSettings* settings = webkit_settings_new();
  // A page restored from the back-forward cache would keep a secret of an earlier load.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
#ifdef KORVANTA_DEV_CONTROL_CENTER
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  window.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.ensure_web_context(),
                                   "user-content-manager", window.content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(window.view, "create", G_CALLBACK(on_create), &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(window.view, "load-failed", G_CALLBACK(forget_failed_response), &window);
  g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
  g_signal_connect(window.view, "close", G_CALLBACK(on_close), &window);
  // The hosted application's window gets what a browser gives its pages, and an error page when its page
  // cannot load. The Control Center's page is ours, built in, and never fails to load.
  if (meant_for_local_page(window)) {
    gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));
    gtk_widget_show(GTK_WIDGET(window.view));
  } else {
    show_error_pages(window);
    GtkWidget* content = add_page_tools(window);
    GtkWidget* foreign_bar = make_foreign_page_bar(window);
    gtk_box_pack_start(GTK_BOX(content), foreign_bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(content), foreign_bar, 0);
    gtk_container_add(GTK_CONTAINER(window.window), content);
  }
  webkit_web_view_load_uri(window.view, window.page_uri.c_str());
}

namespace {

// Disconnects the window from its web view and what came with it; the widgets stay to be destroyed.
void release_web_view(WebWindow& window) {
  if (window.view == nullptr) return;
  g_signal_handlers_disconnect_by_data(window.content, &window);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(window.view), &window);
  // The find bar and the foreign-page bar may go after the window: they must not call back into it
  // meanwhile.
  remove_page_tools(window);
  if (window.foreign_bar != nullptr) {
    g_signal_handlers_disconnect_by_data(window.foreign_bar, &window);
    window.foreign_bar = nullptr;
  }
  webkit_user_content_manager_unregister_script_message_handler(window.content,
                                                                std::string(kBridgeHandler).c_str());
  g_object_unref(window.content);
  window.content = nullptr;
  window.view = nullptr;
}

}  // namespace

void replace_web_view(WebWindow& window, const std::string& uri) {
  release_web_view(window);
  if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(window.window))) gtk_widget_destroy(content);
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
  webkit_web_view_load_uri(window.view, uri.c_str());
}

Status create_window(Application::Impl& app, const WebViewWindowOptions& options) {
  if (options.label.empty()) return fail("a window needs a label");
  if (app.find(options.label) != nullptr)
    return fail("a window labelled \"" + options.label + "\" already exists");
  // Anything but the embedded page must be an absolute URL.
  const std::string uri = page_address(app.context->config, options.url);
  if (auto parsed = url::parse(uri); !parsed)
    return fail("invalid window URL \"" + options.url + "\"", parsed.error());

  auto owned = std::make_unique<WebWindow>();
  WebWindow* window = owned.get();
  window->app = &app;
  window->label = options.label;
  window->page_uri = uri;
  if (auto* memory = app.window_memory.get()) window->remembered = memory->recall(options.label);

  window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window->window, options.title.c_str());
  gtk_window_set_default_size(window->window, options.width, options.height);
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(window->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (options.center) gtk_window_set_position(window->window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window->window, options.resizable);
  gtk_window_set_focus_on_map(window->window, options.focused);
  restore_and_track_placement(*window);
  g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete_event), window);
  g_signal_connect(window->window, "window-state-event", G_CALLBACK(on_window_state), window);
  g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window);

  app.windows.emplace(options.label, std::move(owned));
  if (options.visible) {
    ensure_web_view(*window);
    gtk_widget_show(GTK_WIDGET(window->window));
    if (options.focused) {
      gtk_window_present(window->window);
      gtk_widget_grab_focus(GTK_WIDGET(window->view));
    }
  }
  return {};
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
  gtk_widget_destroy(GTK_WIDGET(window.window));  // on_destroy removes it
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

// ---- the application's side ------------------------------------------------------------------------

WebWindow* Application::Impl::find(std::string_view label) {
  const auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

WebWindow* Application::Impl::find(WebKitWebView* view) {
  for (const auto& [label, window] : windows) {
    if (window->view == view) return window.get();
  }
  return nullptr;
}

Result<WebWindow*> Application::Impl::require(std::string_view label) {
  if (auto* window = find(label)) return window;
  return fail("window \"" + std::string(label) + "\" not found");
}

void Application::Impl::window_destroyed(WebWindow* window) {
  release_web_view(*window);
  const auto it = windows.find(window->label);
  if (it == windows.end() || it->second.get() != window) return;
  windows.erase(it);  // frees `window`
  if (windows.empty() && !exiting && loop != nullptr) {
    // The last window closed: an exit request without a code, once this close has finished.
    post([this] {
      if (windows.empty()) exit_requested(std::nullopt);
    });
  }
}

void Application::Impl::open_externally(std::string_view uri) {
  const auto checked = external_url(uri);
  if (!checked) return;
  if (auto* opener = url_opener.get()) std::ignore = opener->open(*checked);
}

}  // namespace korvanta::webview
