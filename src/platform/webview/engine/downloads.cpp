// Downloads (downloads.hpp): registered by the engine on its web context; WebKit's signals call it on
// the main thread.
#include "platform/webview/engine/downloads.hpp"

#include <libsoup/soup.h>

#include <string>

#include "platform/webview/engine/download_name.hpp"

namespace korvanta::webview {
namespace {

// Follows each download from the web context's start signal to a closing message.
// on_download_started attaches three handlers to the new download, all given the same ViewOwners
// pointer to find a parent window. The destination handler opens a chooser and returns at once;
// the chooser's response later sets the destination or cancels. WebKit emits "finished" after
// "failed" too, so on_failed leaves a mark under this key on the download, and on_finished stays
// silent when it finds it.
constexpr const char* kFailedKey = "korvanta-download-failed";

GtkWindow* window_of(gpointer views, WebKitWebView* view) {
  // The cast is unchecked: the signal data must be the ViewOwners pointer that handle_downloads
  // connected.
  return static_cast<ViewOwners*>(views)->window_of(view);
}

void tell(GtkWindow* parent, const char* title, GtkMessageType type, const std::string& text) {
  // The text goes through "%s" because it can hold a file name, where a percent sign would
  // otherwise be read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_CLOSE,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title);
  // No nested main loop is run; the dialog stays up until any response, closing it included,
  // destroys it.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

std::string file_name(WebKitDownload* download) {
  const char* destination = webkit_download_get_destination(download);
  // A download can fail before a destination was chosen, so there may be no name to show.
  if (destination == nullptr) return "the file";
  gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
  // A destination that is not a local file URI has no path and is shown as it stands.
  std::string text = path != nullptr ? path : destination;
  g_free(path);
  return text;
}

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* download = WEBKIT_DOWNLOAD(data);
  // Any response but Save, such as Cancel or closing the dialog, leaves this null and so cancels
  // the download, as does a chooser that yields no URI.
  gchar* uri = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (uri != nullptr) {
    // The chooser has asked before replacing a file that exists.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  // Gives back the reference taken when the chooser was connected, so it must follow the last use
  // of the download.
  g_object_unref(download);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Asks where to save, without blocking: the download waits until the destination is set or it is
// cancelled.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      "Save File", window_of(data, webkit_download_get_web_view(download)), GTK_FILE_CHOOSER_ACTION_SAVE,
      "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  auto* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // GLib returns null when no download directory is configured; the home directory stands in.
  gtk_file_chooser_set_current_folder(files, folder != nullptr ? folder : g_get_home_dir());
  // Null is replaced first, because a string_view cannot be built from a null pointer.
  gtk_file_chooser_set_current_name(files, safe_download_name(suggested != nullptr ? suggested : "").c_str());
  // The added reference keeps the download alive while the chooser is open; on_chooser_response
  // releases it.
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), g_object_ref(download));
  gtk_widget_show(chooser);
  // TRUE marks the signal as handled, so WebKit does not pick a destination itself.
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  // Marked before the cancellation check: a cancelled download returns without a message here, and
  // must not be reported as saved by on_finished either.
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  tell(window_of(data, webkit_download_get_web_view(download)), "Download failed", GTK_MESSAGE_ERROR,
       "The download of " + file_name(download) + " failed: " + error->message);
}

void on_finished(WebKitDownload* download, gpointer data) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey) != nullptr) return;
  tell(window_of(data, webkit_download_get_web_view(download)), "Download finished", GTK_MESSAGE_INFO,
       "Saved " + file_name(download) + ".");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  // Connected per download, as these signals belong to the download and not to the context.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), data);
}

}  // namespace

void handle_downloads(WebKitWebContext* context, ViewOwners& views) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &views);
}

bool is_download(WebKitResponsePolicyDecision* response) {
  if (!webkit_response_policy_decision_is_mime_type_supported(response)) return true;
  SoupMessageHeaders* headers =
      webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(response));
  char* disposition = nullptr;
  GHashTable* params = nullptr;
  // Responses that did not come over HTTP may have no headers. Without a Content-Disposition the
  // call returns false, and nothing has been allocated to free.
  if (headers == nullptr || !soup_message_headers_get_content_disposition(headers, &disposition, &params)) {
    return false;
  }
  // Compared without regard to case and before the string is freed; "inline" gives false and the
  // page is shown.
  const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  if (params != nullptr) g_hash_table_destroy(params);
  return attachment;
}

}  // namespace korvanta::webview
