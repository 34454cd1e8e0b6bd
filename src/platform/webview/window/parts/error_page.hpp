// The page a web-view window shows when its page cannot be reached (no network, an unknown host, a
// refused connection, a certificate that does not hold): the reason in plain words and a Retry button.
// It is loaded as about:blank, which no grant admits, so it has no bridge rights; and nothing in it
// can accept a certificate that failed. A part of the hosted application's windows, added by the application
// facade; main thread only.
#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "platform/webview/window/web_window.hpp"

namespace korvanta::webview {

// Why a load of a page on `host` failed, in plain words.
std::string load_failure_reason(const GError* error, std::string_view host, bool network_available);
std::string certificate_failure_reason(GTlsCertificateFlags errors, std::string_view host);

// The page itself: the reason, the technical detail in small print (may be empty), and a Retry button
// that loads `retry_uri` again.
std::string error_page_html(std::string_view reason, std::string_view detail, std::string_view retry_uri);

// Shows the error page in its window instead of the browser's own when a load fails, and loads the failed
// page again whenever the network monitor reports a network.
class ErrorPage final : public WindowPart {
 public:
  explicit ErrorPage(WebWindow& window);
  ~ErrorPage() override;
  ErrorPage(const ErrorPage&) = delete;
  ErrorPage& operator=(const ErrorPage&) = delete;

  GtkWidget* view_made(GtkWidget* content) override;
  void committed() override;
  void view_released() override;

  // Whether the window shows the error page now; its failed address is loaded again by `retry`.
  bool shown() const { return !failed_uri_.empty(); }
  // Whether the error page itself is loading: its own load is no failure to show.
  bool loading() const { return loading_; }
  void retry();
  // Loads the error page for `failed_uri` in place of the page.
  void show(std::string_view failed_uri, std::string_view reason, std::string_view detail);

 private:
  WebWindow& window_;
  gulong network_watch_ = 0;
  // While the error page stands in for a page that could not be loaded: that page's address.
  std::string failed_uri_;
  bool loading_ = false;
};

}  // namespace korvanta::webview
