// The foreign-page bar part (foreign_page_bar.hpp): added by the application facade, told of each
// committed page by its window; main thread only.
#include "platform/webview/window/parts/foreign_page_bar.hpp"

#include <string>

#include "core/external_url.hpp"
#include "platform/webview/window/parts/foreign_page.hpp"

namespace korvanta::webview {
namespace {

enum Response { kOpenInBrowser = 1, kBackHome = 2 };

bool shows_foreign_page(const ForeignPageBar& bar) {
  // The error page is ours: it has no rights and says itself which site could not be reached.
  return !bar.error_page.shown() && !meant_for(bar.window, bar.window.committed_url);
}

// Where "Back to" takes the window: the last page it was meant for that it showed, else its first page.
std::string home_of(const ForeignPageBar& bar) {
  if (!bar.last_own_page.empty()) return bar.last_own_page;
  const WebWindow& window = bar.window;
  return meant_for(window, window.page_uri) ? window.page_uri : std::string();
}

void on_response(GtkInfoBar*, gint response, gpointer data) {
  auto& bar = *static_cast<ForeignPageBar*>(data);
  if (response == kOpenInBrowser) {
    bar.window.host->open_externally(bar.window.committed_url);
  } else if (response == kBackHome) {
    if (const std::string home = home_of(bar); !home.empty()) load_page(bar.window, home);
  }
}

// A route change inside a page the window is meant for (history.pushState) is no load: it moves the place
// to come back to. Taken only while no load is pending, whose address the view would name instead (a
// redirect on its way elsewhere), only while such a page is shown, and only when the route is one too.
void remember_route(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto& bar = *static_cast<ForeignPageBar*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || webkit_web_view_is_loading(view) || bar.error_page.shown() ||
      !meant_for(bar.window, bar.window.committed_url)) {
    return;
  }
  if (meant_for(bar.window, uri)) bar.last_own_page = uri;
}

// The sentence with a word joiner after "://": a narrow window wraps the line before the address, never
// between its scheme and its host.
std::string unbroken_scheme(std::string text) {
  if (const auto at = text.find("://"); at != std::string::npos) text.insert(at + 3, "\u2060");
  return text;
}

}  // namespace

ForeignPageBar::ForeignPageBar(WebWindow& owner, const ErrorPage& errors)
    : window(owner), error_page(errors) {}

GtkWidget* ForeignPageBar::view_made(GtkWidget* content) {
  const std::string& product = window.host->config().product_name;
  bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  message = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_xalign(GTK_LABEL(message), 0.0F);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), message);
  // Mnemonics: Alt+O and Alt+B work from anywhere in the window, the page included; Tab reaches both too.
  open = gtk_info_bar_add_button(GTK_INFO_BAR(bar), "_Open in Browser", kOpenInBrowser);
  back = gtk_info_bar_add_button(GTK_INFO_BAR(bar), ("_Back to " + product).c_str(), kBackHome);
  g_signal_connect(bar, "response", G_CALLBACK(on_response), this);
  g_signal_connect(window.view, "notify::uri", G_CALLBACK(remember_route), this);
  g_signal_connect(window.view, "notify::is-loading", G_CALLBACK(remember_route), this);

  // Announced when it appears, as a message that needs attention; its name is what it says.
  AtkObject* accessible = gtk_widget_get_accessible(bar);
  atk_object_set_role(accessible, ATK_ROLE_ALERT);

  gtk_widget_show_all(bar);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_widget_hide(bar);
  gtk_box_pack_start(GTK_BOX(content), bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(content), bar, 0);
  return content;
}

void ForeignPageBar::committed() {
  if (bar == nullptr) return;
  if (!shows_foreign_page(*this)) {
    if (!error_page.shown()) last_own_page = window.committed_url;
    gtk_widget_hide(bar);
    return;
  }
  const std::string sentence = foreign_page_message(window.committed_url, window.host->config().product_name);
  gtk_label_set_text(GTK_LABEL(message), unbroken_scheme(sentence).c_str());
  atk_object_set_name(gtk_widget_get_accessible(bar), sentence.c_str());
  // Only a web address can go to the browser.
  gtk_widget_set_sensitive(open, external_url(window.committed_url).has_value());
  gtk_widget_set_sensitive(back, !home_of(*this).empty());
  gtk_widget_show(bar);
}

void ForeignPageBar::view_released() {
  g_signal_handlers_disconnect_by_data(window.view, this);
  if (bar == nullptr) return;
  g_signal_handlers_disconnect_by_data(bar, this);
  bar = nullptr;
}

}  // namespace korvanta::webview
