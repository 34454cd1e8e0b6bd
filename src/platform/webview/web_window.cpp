// Web-view windows: creation, the page bridge and its access control, events to pages, close requests,
// new-window requests, web process crashes and the embedded page's URI scheme.
#include <libsoup/soup.h>

#include <algorithm>

#include "core/url/url.hpp"
#include "platform/webview/application_impl.hpp"
#include "platform/webview/bridge.hpp"

namespace korvanta::webview {
namespace {

using nlohmann::json;

// ---- replies ---------------------------------------------------------------------------------------

// One pending answer to a page's call. Lives on the main thread: created there, answered and released
// there, whichever thread the command replies from.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string command;
  bool answered = false;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::string cmd)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        command(std::move(cmd)) {}

  void answer(const std::string& text) {
    if (answered) return;
    answered = true;
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  ~PendingReply() {
    // A command that dropped its reply still settles the page's promise.
    if (!answered) answer(reply_error("command " + command + " returned no answer"));
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// Handed to the shell's command handler; may be copied, called and destroyed on any thread.
struct ReplyHandle {
  Application::Impl* app;
  std::shared_ptr<PendingReply> pending;
  std::atomic<bool> used = false;

  void send(std::string text) {
    if (used.exchange(true)) return;
    auto pending_reply = pending;
    if (app->on_main_thread()) {
      pending_reply->answer(text);
    } else {
      app->post([pending_reply, text = std::move(text)] { pending_reply->answer(text); });
    }
  }

  ~ReplyHandle() {
    if (app->on_main_thread()) return;  // `pending` is released right here, on the main thread
    // WebKit objects are released on the main thread only; once the application has stopped they are
    // left alone.
    auto* last = new std::shared_ptr<PendingReply>(std::move(pending));
    app->post([last] { delete last; });
  }
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

std::string uri_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "about:blank";
}

// ---- arguments of the toolkit's operations ---------------------------------------------------------

Result<std::string> string_arg(const json& args, std::string_view key, std::string_view command) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) {
    return fail("invalid args `" + std::string(key) + "` for command " + std::string(command) +
                ": expected a string");
  }
  return it->get<std::string>();
}

Result<std::int64_t> integer_arg(const json& args, std::string_view key, std::string_view command) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) {
    return fail("invalid args `" + std::string(key) + "` for command " + std::string(command) +
                ": expected an integer");
  }
  return it->get<std::int64_t>();
}

Result<std::string> event_arg(const json& args, std::string_view command) {
  auto event = string_arg(args, "event", command);
  if (event && !valid_event_name(*event)) {
    return fail("invalid args `event` for command " + std::string(command) + ": invalid event name");
  }
  return event;
}

json size_json(int width, int height) { return json{{"width", width}, {"height", height}}; }

// ---- GTK and WebKit signals ------------------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data);

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  window->app->request_close(*window);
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
// decision on the main resource's response, so the new document's top frame gets the new script.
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

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    window->app->open_externally(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        webkit_response_policy_decision_is_mime_type_supported(response)) {
      rotate_token(*window);
    }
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
  auto* window = static_cast<WebWindow*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      window->provisional = true;
      break;
    case WEBKIT_LOAD_COMMITTED:
      window->provisional = false;
      window->listens.clear();  // the listening page is gone
      break;
    default:
      break;
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError*, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) window->provisional = false;  // the previous page stays
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // The page is gone with its process; load it again rather than leave a blank window.
  webkit_web_view_reload(view);
}

// Pages cannot close windows themselves: `window.close()` is ignored.
void on_close(WebKitWebView*, gpointer) {}

// ---- the embedded page's scheme ------------------------------------------------------------------

void on_local_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<Application::Impl*>(data);
  const auto parsed = url::parse(webkit_uri_scheme_request_get_uri(request));
  Asset asset;
  if (parsed && parsed->hostname() == "localhost")
    asset = app->assets.resolve(webkit_uri_scheme_request_get_path(request));
  if (asset.bytes.data() == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are part of the executable, so the stream can borrow them.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset.bytes.data(), static_cast<gssize>(asset.bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  const std::string type(asset.mime_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The content type alone does not reach `fetch()`; the header does.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // Module scripts and `crossorigin` style sheets are fetched in CORS mode even from the page's own origin.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kLocalOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// ---- Impl: windows ---------------------------------------------------------------------------------

void Application::Impl::register_local_scheme() {
  const std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_local_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::string Application::Impl::local_url(std::string_view path) const {
#ifdef KORVANTA_DEV_CONTROL_CENTER
  // Development builds show the page from its development server.
  std::string base = context->config.dev_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path.empty() ? "/" : path);
#else
  return std::string(kLocalOrigin) + std::string(path.empty() ? "/index.html" : path);
#endif
}

bool Application::Impl::is_local_page(std::string_view uri) const {
  const auto parsed = url::parse(uri);
  if (!parsed) return false;
#ifdef KORVANTA_DEV_CONTROL_CENTER
  if (const auto dev = url::parse(context->config.dev_url); dev && dev->origin() == parsed->origin())
    return true;
#endif
  return parsed->scheme() == kLocalScheme && parsed->hostname() == "localhost";
}

WebWindow* Application::Impl::find(std::string_view label) {
  const auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

Result<WebWindow*> Application::Impl::require(std::string_view label) {
  if (auto* window = find(label)) return window;
  return fail("window \"" + std::string(label) + "\" not found");
}

Status Application::Impl::create_window(const WebViewWindowOptions& options) {
  if (options.label.empty()) return fail("a window needs a label");
  if (find(options.label) != nullptr)
    return fail("a window labelled \"" + options.label + "\" already exists");
  // No address, or a path: the embedded page. Anything else must be an absolute URL.
  std::string uri = options.url.empty() || options.url.front() == '/' ? local_url(options.url) : options.url;
  if (auto parsed = url::parse(uri); !parsed)
    return fail("invalid window URL \"" + options.url + "\"", parsed.error());

  auto owned = std::make_unique<WebWindow>();
  WebWindow* window = owned.get();
  window->app = this;
  window->label = options.label;

  window->content = webkit_user_content_manager_new();
  const std::string detail = "script-message-with-reply-received::" + std::string(kBridgeHandler);
  g_signal_connect(window->content, detail.c_str(), G_CALLBACK(on_script_message), window);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      window->content, std::string(kBridgeHandler).c_str(), nullptr);
  rotate_token(*window);

  WebKitSettings* settings = webkit_settings_new();
  // A page restored from the back-forward cache would keep a secret of an earlier load.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef KORVANTA_DEV_CONTROL_CENTER
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  window->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                   window->content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);
  g_signal_connect(window->view, "create", G_CALLBACK(on_create), window);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window);
  g_signal_connect(window->view, "load-failed", G_CALLBACK(on_load_failed), window);
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), window);
  g_signal_connect(window->view, "close", G_CALLBACK(on_close), window);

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
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
  gtk_widget_show(GTK_WIDGET(window->view));
  g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete_event), window);
  g_signal_connect(window->window, "window-state-event", G_CALLBACK(on_window_state), window);
  g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window);

  windows.emplace(options.label, std::move(owned));
  webkit_web_view_load_uri(window->view, uri.c_str());
  if (options.visible) {
    gtk_widget_show(GTK_WIDGET(window->window));
    if (options.focused) {
      gtk_window_present(window->window);
      gtk_widget_grab_focus(GTK_WIDGET(window->view));
    }
  }
  return {};
}

bool Application::Impl::request_close(WebWindow& window) {
  bool cancelled = false;
  // Copied: a handler may register another one.
  const auto handlers = window.close_handlers;
  for (const auto& handler : handlers) cancelled = handler() || cancelled;
  if (cancelled) return false;
  destroy_window(window.label);
  return true;
}

void Application::Impl::destroy_window(std::string_view label) {
  WebWindow* window = find(label);
  if (window == nullptr) return;
  gtk_widget_destroy(GTK_WIDGET(window->window));  // on_destroy removes it
}

void Application::Impl::window_destroyed(WebWindow* window) {
  g_signal_handlers_disconnect_by_data(window->content, window);
  g_signal_handlers_disconnect_by_data(window->view, window);
  webkit_user_content_manager_unregister_script_message_handler(window->content,
                                                                std::string(kBridgeHandler).c_str());
  g_object_unref(window->content);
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
  const auto parsed = url::parse(uri);
  if (!parsed) return;
  const auto& scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return;
  if (auto* opener = self->service<UrlOpener>()) std::ignore = opener->open(uri);
}

// ---- Impl: events ----------------------------------------------------------------------------------

void Application::Impl::deliver(std::string_view event, const nlohmann::ordered_json& payload,
                                std::optional<std::string_view> target, bool in_process) {
  std::optional<std::string> script;
  for (auto& [label, window] : windows) {
    if (target && label != *target) continue;
    const auto it = window->listens.find(event);
    if (it == window->listens.end() || it->second.empty()) continue;
    if (!script) script = event_dispatch_script(event, payload);
    webkit_web_view_evaluate_javascript(window->view, script->c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  if (!in_process) return;
  // Posted even on the main thread: the emitter may hold a lock that a listener takes (the shell's apply
  // path emits under its publish lock, and a listener may apply state).
  post([this, event = std::string(event), payload] {
    std::vector<EventListener> matching;
    // Copied first: a listener may add or remove listeners.
    for (const auto& [id, entry] : listeners) {
      if (entry.event == event) matching.push_back(entry.listener);
    }
    for (const auto& listener : matching) listener(event, payload);
  });
}

// ---- Impl: the bridge ------------------------------------------------------------------------------

namespace {

void handle_call(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  Application::Impl& app = *window.app;
  // Trust comes from the window and its web view, never from the message: the message comes from the
  // untrusted web process and any frame in it.
  const std::string page = uri_of(window.view);
  const Caller caller{.window = window.label, .local = app.is_local_page(page), .url = page};
  const auto answer = [&](const std::string& text) {
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  };

  if (!jsc_value_is_object(value)) return answer(reply_error("invalid call: expected an object"));
  const auto command = string_property(value, "cmd");
  if (!command) return answer(reply_error("invalid call: no command name"));
  const auto token = string_property(value, "token");
  if (!token || *token != window.token) {
    return answer(reply_error(refusal(*command, caller, "not called by the window's top-level page")));
  }
  if (window.provisional) {
    // While a navigation is pending the web view reports the next page's URL, not the caller's.
    return answer(reply_error(refusal(*command, caller, "the page is being replaced")));
  }
  if (auto admitted = app.context->access.check(*command, caller); !admitted) {
    return answer(reply_error(admitted.error().message()));
  }

  auto args = parse_call_args(*command, string_property(value, "args").value_or(""));
  if (!args) return answer(reply_error(args.error().message()));

  if (command->find(':') != std::string::npos) {
    auto result = app.core_operation(window, *command, *args);
    return answer(result ? reply_ok(*result) : reply_error(result.error().message()));
  }
  if (!app.command_names.contains(*command) || !app.command_handler) {
    return answer(reply_error("command " + *command + " not found"));
  }
  auto handle = std::make_shared<ReplyHandle>();
  handle->app = &app;
  handle->pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), *command);
  CommandReply respond = [handle](Result<nlohmann::ordered_json> result) {
    handle->send(result ? reply_ok(*result) : reply_error(result.error().message()));
  };
  app.command_handler(*app.self, CommandCall{window.label, *command, std::move(*args)}, std::move(respond));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  handle_call(*static_cast<WebWindow*>(data), value, reply);
  return TRUE;
}

}  // namespace

Result<nlohmann::ordered_json> Application::Impl::core_operation(WebWindow& window, std::string_view key,
                                                                 const json& args) {
  const AppConfig& config = context->config;
  GtkWindow* gtk = window.window;
  if (key == "app:name") return config.product_name;
  if (key == "app:identifier") return config.identifier;
  if (key == "app:version") return config.version;
  if (key == "app:toolkit_version") return std::string(kToolkitVersion);

  if (key == "event:listen" || key == "event:unlisten") {
    auto event = event_arg(args, key);
    if (!event) return std::unexpected(event.error());
    auto handler = integer_arg(args, "handler", key);
    if (!handler) return std::unexpected(handler.error());
    if (key == "event:listen") {
      window.listens[*event].insert(*handler);
    } else if (const auto it = window.listens.find(*event); it != window.listens.end()) {
      it->second.erase(*handler);
      if (it->second.empty()) window.listens.erase(it);
    }
    return nullptr;
  }
  if (key == "event:emit" || key == "event:emit_to") {
    auto event = event_arg(args, key);
    if (!event) return std::unexpected(event.error());
    const auto payload = args.find("payload");
    const json value = payload == args.end() ? json(nullptr) : *payload;
    if (key == "event:emit") {
      deliver(*event, value, std::nullopt, true);
    } else {
      auto target = string_arg(args, "target", key);
      if (!target) return std::unexpected(target.error());
      deliver(*event, value, *target, false);
    }
    return nullptr;
  }

  // Window operations act on the calling window only.
  if (key == "window:is_visible") return gtk_widget_get_visible(GTK_WIDGET(gtk)) != 0;
  if (key == "window:is_maximized") return gtk_window_is_maximized(gtk) != 0;
  if (key == "window:is_minimized") return window.minimized;
  if (key == "window:is_focused") return gtk_window_is_active(gtk) != 0;
  if (key == "window:is_resizable") return gtk_window_get_resizable(gtk) != 0;
  if (key == "window:title") {
    const char* title = gtk_window_get_title(gtk);
    return std::string(title != nullptr ? title : "");
  }
  if (key == "window:scale_factor") return gtk_widget_get_scale_factor(GTK_WIDGET(gtk));
  if (key == "window:inner_size") {
    int width = 0;
    int height = 0;
    gtk_window_get_size(gtk, &width, &height);
    return size_json(width, height);
  }
  if (key == "window:outer_size") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
    if (gdk == nullptr) {
      int width = 0;
      int height = 0;
      gtk_window_get_size(gtk, &width, &height);
      return size_json(width, height);
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return size_json(frame.width, frame.height);
  }
  if (key == "window:toggle_maximize") {
    if (gtk_window_is_maximized(gtk)) {
      gtk_window_unmaximize(gtk);
    } else {
      gtk_window_maximize(gtk);
    }
    return nullptr;
  }
  if (key == "window:show") {
    gtk_widget_show(GTK_WIDGET(gtk));
    return nullptr;
  }
  if (key == "window:hide") {
    gtk_widget_hide(GTK_WIDGET(gtk));
    return nullptr;
  }
  if (key == "window:minimize") {
    gtk_window_iconify(gtk);
    return nullptr;
  }
  if (key == "window:close") {
    // Answered before the window goes, so the reply does not outlive its web view.
    post([this, label = window.label] {
      if (auto* target = find(label)) request_close(*target);
    });
    return nullptr;
  }
  return fail("command " + std::string(key) + " not found");
}

}  // namespace korvanta::webview
