// The bar above the page of a window meant for the hosted application, shown whenever that window shows a
// page of any other site (a sign-in or payment page reached by a redirect, a form post or a script): the
// window has no address bar, so without it such a page could pass for the application's own. It is GTK,
// outside the page, which can neither hide nor restyle it. It names the page's site and offers
// "Open in Browser" and "Back to <product>". A part of the hosted application's windows, added by the
// application facade after the error page; main thread only.
#pragma once

#include <gtk/gtk.h>

#include "platform/webview/window/parts/error_page.hpp"
#include "platform/webview/window/web_window.hpp"

namespace korvanta::webview {

class ForeignPageBar final : public WindowPart {
 public:
  ForeignPageBar(WebWindow& window, const ErrorPage& error_page);

  // Makes the bar, hidden, above the page in `content` (the page tools' box).
  GtkWidget* view_made(GtkWidget* content) override;
  // Shows or hides the bar for the page that has just committed. Decided from the address of the response
  // that page came from (the one its rights are judged by), never from the web view's address, which a
  // page racing the shell's own loads can make name a page that is not shown.
  void committed() override;
  void view_released() override;

  // For the part's own signal handlers.
  WebWindow& window;
  const ErrorPage& error_page;
  // The bar with its sentence and buttons, with the web view.
  GtkWidget* bar = nullptr;
  GtkWidget* message = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* back = nullptr;
  // The last page the window is meant for that it showed: where "Back to" takes it.
  std::string last_own_page;
};

}  // namespace korvanta::webview
