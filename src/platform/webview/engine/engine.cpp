// The engine (engine.hpp): built by the application facade on the main thread and used there, except the
// dispatcher's `post` and `run_on_main`, which any thread may call.
#include "platform/webview/engine/engine.hpp"

#include <cstdio>
#include <utility>

#include "platform/webview/engine/downloads.hpp"
#include "platform/webview/engine/local_scheme.hpp"
#include "platform/webview/engine/sandbox.hpp"
#include "platform/webview/engine/startup_trace.hpp"
#include "platform/webview/engine/web_context.hpp"

namespace korvanta::webview {
namespace {

// Sandboxed web processes that may die before they commit a page before the sandbox is given up. One
// could be bad luck; the second in a row, anywhere, is the sandbox failing on this system.
constexpr int kSandboxCrashLimit = 2;
constexpr guint kSpellingDelayMs = 2000;

void say_unsandboxed(const std::string& reason) {
  std::fprintf(stderr, "web content runs without its sandbox, with this user's rights: %s\n", reason.c_str());
}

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

Engine::Engine(std::string identifier, const Assets& assets, ViewOwners& views)
    : identifier_(std::move(identifier)), assets_(assets), views_(views) {}

Engine::~Engine() {
  dispatcher_.stop();
  if (spelling_source_ != 0) g_source_remove(spelling_source_);
  discard_prepared_view();
  if (preparing_ != nullptr) {
    g_signal_handlers_disconnect_by_data(preparing_, this);
    g_object_remove_weak_pointer(G_OBJECT(preparing_), reinterpret_cast<gpointer*>(&preparing_));
  }
  if (context_ != nullptr) g_object_unref(context_);
  if (abandoned_ != nullptr) g_object_unref(abandoned_);
}

void Engine::serve(WebKitWebContext* context) {
  register_local_scheme(context, assets_, views_);
  handle_downloads(context, views_);
  if (spell_checking_) enable_spell_checking(context);
}

// Loading the spelling dictionaries blocks the main thread for a few hundred milliseconds: not before a
// page has loaded and had the time to paint its first frame (which follows the load, from the web
// process), and then once nothing else waits.
void Engine::page_loaded() {
  if (spell_checking_ || spelling_source_ != 0) return;
  spelling_source_ = g_timeout_add_full(
      G_PRIORITY_LOW, kSpellingDelayMs,
      [](gpointer data) -> gboolean {
        auto& engine = *static_cast<Engine*>(data);
        engine.spelling_source_ = 0;
        engine.spell_checking_ = true;
        enable_spell_checking(engine.context_);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void Engine::prepare_view(SandboxProbe probe) {
  if (context_ != nullptr || prepared_ != nullptr) return;
  make_context(probe.result());
  prepared_ = new_view();
  // A web process starts with the first load; the window's page, loaded later, reuses it (a view that
  // showed only about:blank keeps its process for any site). That load is none of the window's: its
  // events are kept from the window's handlers, and the window's loads wait for its end (or its process's).
  preparing_ = prepared_;
  g_object_add_weak_pointer(G_OBJECT(preparing_), reinterpret_cast<gpointer*>(&preparing_));
  g_signal_connect(preparing_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     g_signal_stop_emission_by_name(view, "load-changed");
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<Engine*>(data)->end_preparing_load();
                   }),
                   this);
  g_signal_connect(
      preparing_, "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) { return TRUE; }), this);
  g_signal_connect(preparing_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     static_cast<Engine*>(data)->end_preparing_load();
                   }),
                   this);
  webkit_web_view_load_uri(prepared_, "about:blank");
  startup_trace("web_process");
}

void Engine::end_preparing_load() {
  WebKitWebView* view = preparing_;
  if (view == nullptr) return;
  g_signal_handlers_disconnect_by_data(view, this);
  g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&preparing_));
  preparing_ = nullptr;
  if (!load_after_preparing_.empty())
    webkit_web_view_load_uri(view, std::exchange(load_after_preparing_, {}).c_str());
}

void Engine::load(WebKitWebView* view, const std::string& uri) {
  if (view != nullptr && view == preparing_) {
    load_after_preparing_ = uri;
  } else {
    webkit_web_view_load_uri(view, uri.c_str());
  }
}

WebKitWebView* Engine::new_view() {
  if (WebKitWebView* view = std::exchange(prepared_, nullptr)) return view;
  WebKitSettings* settings = webkit_settings_new();
  // A page restored from the back-forward cache would keep a secret of an earlier load.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (paints_without_compositing()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
#ifdef KORVANTA_DEV_CONTROL_CENTER
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                            "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  return view;
}

bool Engine::paints_without_compositing() { return !has_render_node(); }

void Engine::discard_prepared_view() {
  WebKitWebView* view = std::exchange(prepared_, nullptr);
  if (view == nullptr) return;
  g_object_ref_sink(view);
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
}

void Engine::make_context(const SandboxSupport& sandbox) {
  sandboxed_ = sandbox.usable;
  if (!sandboxed_) say_unsandboxed(sandbox.reason);
  context_ = create_web_context(identifier_, sandboxed_);
  serve(context_);
}

WebKitWebContext* Engine::web_context() {
  if (context_ == nullptr) make_context(probe_sandbox());
  return context_;
}

bool Engine::is_current(WebKitWebView* view) const { return webkit_web_view_get_context(view) == context_; }

void Engine::early_crash(WebKitWebView* view) {
  // Only a process that never committed a page counts against the sandbox: page content runs after the
  // commit, so a hostile page that crashes its process cannot talk the shell out of the sandbox.
  if (sandboxed_ && is_current(view) && ++early_sandbox_crashes_ >= kSandboxCrashLimit) {
    leave_sandbox("sandboxed web processes crashed before showing a page");
  }
}

void Engine::leave_sandbox(const std::string& reason) {
  if (!sandboxed_ || context_ == nullptr) return;
  say_unsandboxed(reason);
  sandboxed_ = false;
  discard_prepared_view();  // made in the context given up
  abandoned_ = context_;
  context_ = create_unsandboxed_context(abandoned_);
  serve(context_);
}

}  // namespace korvanta::webview
