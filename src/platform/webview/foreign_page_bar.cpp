#include "platform/webview/foreign_page_bar.hpp"

#include <string>

#include "core/external_url.hpp"
#include "platform/webview/application_impl.hpp"
#include "platform/webview/error_page.hpp"
#include "platform/webview/foreign_page.hpp"

namespace korvanta::webview {
namespace {

enum Response { kOpenInBrowser = 1, kBackHome = 2 };

bool shows_foreign_page(const WebWindow& window) {
  // The error page is ours: it has no rights and says itself which site could not be reached.
  return !shows_error_page(window) && !meant_for(window, window.committed_url);
}

// Where "Back to" takes the window: the last page it was meant for that it showed, else its first page.
std::string home_of(const WebWindow& window) {
  if (!window.last_own_page.empty()) return window.last_own_page;
  return meant_for(window, window.page_uri) ? window.page_uri : std::string();
}

void on_response(GtkInfoBar*, gint response, gpointer data) {
  auto& window = *static_cast<WebWindow*>(data);
  if (response == kOpenInBrowser) {
    window.app->open_externally(window.committed_url);
  } else if (response == kBackHome) {
    if (const std::string home = home_of(window); !home.empty()) load_page(window, home);
  }
}

// A route change inside a page the window is meant for (history.pushState) is no load: it moves the place
// to come back to. Taken only while no load is pending, whose address the view would name instead (a
// redirect on its way elsewhere), only while such a page is shown, and only when the route is one too.
void remember_route(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto& window = *static_cast<WebWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || webkit_web_view_is_loading(view) || shows_error_page(window) ||
      !meant_for(window, window.committed_url)) {
    return;
  }
  if (meant_for(window, uri)) window.last_own_page = uri;
}

// The sentence with a word joiner after "://": a narrow window wraps the line before the address, never
// between its scheme and its host.
std::string unbroken_scheme(std::string text) {
  if (const auto at = text.find("://"); at != std::string::npos) text.insert(at + 3, "\u2060");
  return text;
}

}  // namespace

GtkWidget* make_foreign_page_bar(WebWindow& window) {
  const std::string& product = window.app->context->config.product_name;
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  window.foreign_message = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(window.foreign_message), TRUE);
  gtk_label_set_xalign(GTK_LABEL(window.foreign_message), 0.0F);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), window.foreign_message);
  // Mnemonics: Alt+O and Alt+B work from anywhere in the window, the page included; Tab reaches both too.
  window.foreign_open = gtk_info_bar_add_button(GTK_INFO_BAR(bar), "_Open in Browser", kOpenInBrowser);
  window.foreign_back =
      gtk_info_bar_add_button(GTK_INFO_BAR(bar), ("_Back to " + product).c_str(), kBackHome);
  g_signal_connect(bar, "response", G_CALLBACK(on_response), &window);
  g_signal_connect(window.view, "notify::uri", G_CALLBACK(remember_route), &window);
  g_signal_connect(window.view, "notify::is-loading", G_CALLBACK(remember_route), &window);

  // Announced when it appears, as a message that needs attention; its name is what it says.
  AtkObject* accessible = gtk_widget_get_accessible(bar);
  atk_object_set_role(accessible, ATK_ROLE_ALERT);

  gtk_widget_show_all(bar);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_widget_hide(bar);
  window.foreign_bar = bar;
  return bar;
}

void update_foreign_page_bar(WebWindow& window) {
  if (window.foreign_bar == nullptr) return;
  if (!shows_foreign_page(window)) {
    if (!shows_error_page(window)) window.last_own_page = window.committed_url;
    gtk_widget_hide(window.foreign_bar);
    return;
  }
  const std::string message =
      foreign_page_message(window.committed_url, window.app->context->config.product_name);
  gtk_label_set_text(GTK_LABEL(window.foreign_message), unbroken_scheme(message).c_str());
  atk_object_set_name(gtk_widget_get_accessible(window.foreign_bar), message.c_str());
  // Only a web address can go to the browser.
  gtk_widget_set_sensitive(window.foreign_open, external_url(window.committed_url).has_value());
  gtk_widget_set_sensitive(window.foreign_back, !home_of(window).empty());
  gtk_widget_show(window.foreign_bar);
}

}  // namespace korvanta::webview
