// The baseline the shell is measured against: one GTK window holding one WebKit web view at the URL given
// as the argument (after --sandbox: its web content in WebKit's sandbox, as the shell runs it), with one
// script-message handler that answers every message with the message itself.
// Nothing else: no bridge script, no access control, no second window, no services. It renders as the
// shell does: without accelerated compositing, and no GL in its own process, when the system has no GPU
// render node.
// With KORVANTA_STARTUP_TRACE set it writes the end of each start-up phase to standard error as the shell
// does ("startup-trace PHASE MICROSECONDS", CLOCK_MONOTONIC): main (the libraries loaded and initialised,
// main entered), toolkit, load_started, window, load_committed, first_call.
#include <EGL/egl.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

const bool kTrace = g_getenv("KORVANTA_STARTUP_TRACE") != nullptr;

void trace(const char* phase) {
  if (kTrace) g_printerr("startup-trace %s %" G_GINT64_FORMAT "\n", phase, g_get_monotonic_time());
}

gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  static bool first = true;
  if (first) trace("first_call");
  first = false;
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) trace("load_committed");
}

bool has_render_node() {
  GDir* devices = g_dir_open("/dev/dri", 0, nullptr);
  if (devices == nullptr) return false;
  bool render_node = false;
  while (const char* name = g_dir_read_name(devices)) {
    if (g_str_has_prefix(name, "renderD")) render_node = true;
  }
  g_dir_close(devices);
  return render_node;
}

}  // namespace

int main(int argc, char** argv) {
  trace("main");  // what exec and the dynamic loader cost, before any work of the program's own
  // As the shell does: without a GPU, this process sets up no GL (it draws nothing with it there): GTK
  // starts without, EGL's vendor list is read while it names none (web processes, started without the
  // setting, set up theirs), and the page paints without compositing.
  const bool no_gpu = !has_render_node();
  if (no_gpu) {
    g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "", TRUE);
    eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    g_setenv("GDK_GL", "disable", TRUE);
  }
  gtk_init(&argc, &argv);
  trace("toolkit");
  const bool sandboxed = argc == 3 && g_strcmp0(argv[1], "--sandbox") == 0;
  if (argc != (sandboxed ? 3 : 2)) {
    g_printerr("usage: bare_window [--sandbox] URL\n");
    return 2;
  }
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), sandboxed);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(echo), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  if (no_gpu) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1600, 980);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
  trace("load_started");
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  trace("window");
  gtk_main();
  return 0;
}
