// The bar above the page of a window meant for the hosted application, shown whenever that window shows a
// page of any other site (a sign-in or payment page reached by a redirect, a form post or a script): the
// window has no address bar, so without it such a page could pass for the application's own. It is GTK,
// outside the page, which can neither hide nor restyle it. It names the page's site and offers
// "Open in Browser" and "Back to <product>". Main thread only.
#pragma once

#include <gtk/gtk.h>

#include "platform/webview/web_window.hpp"

namespace korvanta::webview {

// Makes the window's bar, hidden, for the caller to put above the page.
GtkWidget* make_foreign_page_bar(WebWindow& window);

// Shows or hides the bar for the page that has just committed. Decided from the address of the response
// that page came from (the one its rights are judged by), never from the web view's address, which a page
// racing the shell's own loads can make name a page that is not shown.
void update_foreign_page_bar(WebWindow& window);

}  // namespace korvanta::webview
