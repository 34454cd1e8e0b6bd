// The page a web-view window shows when its page cannot be reached (no network, an unknown host, a
// refused connection, a certificate that does not hold): the reason in plain words and a Retry button.
// It is loaded as about:blank, which no grant admits, so it has no bridge rights; and nothing in it
// can accept a certificate that failed. Main thread only.
#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "platform/webview/application.hpp"

namespace korvanta::webview {

struct WebWindow;

// Why a load of a page on `host` failed, in plain words.
std::string load_failure_reason(const GError* error, std::string_view host, bool network_available);
std::string certificate_failure_reason(GTlsCertificateFlags errors, std::string_view host);

// The page itself: the reason, the technical detail in small print (may be empty), and a Retry button
// that loads `retry_uri` again.
std::string error_page_html(std::string_view reason, std::string_view detail, std::string_view retry_uri);

// Shows the error page in `window` instead of the browser's own when a load of a page not meant for the
// local page fails.
void show_error_pages(WebWindow& window);

// Whether `window` shows the error page now; its failed address is loaded again by `retry_failed_load`.
bool shows_error_page(const WebWindow& window);
void retry_failed_load(WebWindow& window);

// Loads the failed pages of every window again whenever the network monitor reports a network.
void retry_error_pages_when_online(Application::Impl& app);

}  // namespace korvanta::webview
