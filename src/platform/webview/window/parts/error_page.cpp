// The error page part (error_page.hpp): added by the application facade, driven by the window's WebKit
// signals; main thread only.
#include "platform/webview/window/parts/error_page.hpp"

#include <webkit2/webkit2.h>

#include <utility>
#include <vector>

namespace korvanta::webview {
namespace {

std::string host_of(std::string_view uri) {
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return std::string(uri);
  std::string host = g_uri_get_host(parsed) != nullptr ? g_uri_get_host(parsed) : std::string(uri);
  g_uri_unref(parsed);
  return host;
}

// Serves both element text and double-quoted attribute values, which is why quotes are replaced
// too. Each input character is looked at once, so the ampersand of an inserted entity is not
// escaped a second time. Bytes of multi-byte UTF-8 characters match no case and pass through
// unchanged.
std::string escape_html(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The look of the Control Center: its colours, its card and its primary button.
constexpr std::string_view kStyle = R"(
:root { color-scheme: dark; --text: #e8edf5; --muted: #8492a6; --bg: #060a13;
  --surface: rgba(13, 19, 32, 0.82); --surface-border: rgba(232, 237, 245, 0.08); --focus: rgba(0, 212, 255, 0.6);
  font-family: "Geist", system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--text); }
body { margin: 0; min-height: 100vh; display: grid; place-items: center; font-size: 14px; line-height: 1.5;
  background: radial-gradient(circle at 50% 0%, rgba(0, 212, 255, 0.12), transparent 28%),
    radial-gradient(circle at 80% 10%, rgba(124, 58, 237, 0.12), transparent 22%), var(--bg); }
main { max-width: 460px; margin: 24px; padding: 28px; border-radius: 24px; background: var(--surface);
  border: 1px solid var(--surface-border); display: flex; flex-direction: column; gap: 14px; }
h1 { margin: 0; font-size: 20px; font-weight: 600; }
p { margin: 0; }
.detail { color: var(--muted); font-size: 12px; overflow-wrap: anywhere; }
button { align-self: flex-start; padding: 12px 16px; border: 1px solid transparent; border-radius: 14px;
  font: inherit; font-weight: 600; cursor: pointer; color: #060a13;
  background: linear-gradient(135deg, #00d4ff 0%, #0ea5e9 100%); box-shadow: 0 8px 24px rgba(0, 212, 255, 0.18); }
button:hover { filter: brightness(1.12); }
:focus-visible { outline: 2px solid var(--focus); outline-offset: 2px; }
)";

bool network_available() { return g_network_monitor_get_network_available(g_network_monitor_get_default()); }

// The return value decides who deals with the failure: TRUE ends the signal's handling here, so
// WebKit does not put up its own error page, and FALSE leaves the failure to WebKit.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto& page = *static_cast<ErrorPage*>(data);
  // Loads the window gave up itself (another load started, a download, a link sent to the browser)
  // are no failures to show.
  const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  // The loading() test also prevents a loop: a failure of the error page's own load would
  // otherwise call show(), which starts that load again.
  if (cancelled || error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
      error->domain == WEBKIT_PLUGIN_ERROR || page.loading()) {
    return FALSE;
  }
  page.show(failing_uri, load_failure_reason(error, host_of(failing_uri), network_available()),
            error->message);
  return TRUE;
}

// Never bypassed: the page says what is wrong with the certificate and offers only to try again.
gboolean on_tls_failed(WebKitWebView*, gchar* failing_uri, GTlsCertificate*, GTlsCertificateFlags errors,
                       gpointer data) {
  // The detail stays empty because this signal carries certificate flags and no GError with a
  // message.
  static_cast<ErrorPage*>(data)->show(failing_uri, certificate_failure_reason(errors, host_of(failing_uri)),
                                      {});
  return TRUE;
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  // The signal can come again while a network is still available, for example when the routes
  // change; each such signal retries a shown error page.
  if (!available) return;
  auto& page = *static_cast<ErrorPage*>(data);
  if (page.shown()) page.retry();
}

}  // namespace

// The order of the tests matters. A missing network wins over whatever the error says, so a failed
// name lookup while offline is not blamed on the address. The domain is compared before the code
// because GError codes have meaning only within their domain.
std::string load_failure_reason(const GError* error, std::string_view host_view, bool network_available) {
  const std::string host(host_view);
  if (!network_available) {
    return "This computer is not connected to a network. The page loads again as soon as it is.";
  }
  if (error->domain == G_RESOLVER_ERROR) {
    return "The address " + host +
           " could not be found. The network may have no name server, or the address "
           "is wrong.";
  }
  if (error->domain == G_TLS_ERROR) return "The secure connection to " + host + " could not be set up.";
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return host + " refused the connection. The service may be down for a moment.";
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_PARTIAL_INPUT:  // the answer broke off
        return host + " closed the connection without answering. The service may be down for a moment.";
      case G_IO_ERROR_HOST_NOT_FOUND:
        return "The address " + host + " could not be found.";
      case G_IO_ERROR_TIMED_OUT:
        return host + " did not answer in time.";
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return host + " cannot be reached from this network.";
      case G_IO_ERROR_PROXY_FAILED:
      case G_IO_ERROR_PROXY_AUTH_FAILED:
      case G_IO_ERROR_PROXY_NEED_AUTH:
      case G_IO_ERROR_PROXY_NOT_ALLOWED:
        return "The proxy server could not connect to " + host + ".";
      // Other I/O errors leave the switch and get the general sentence at the end, as do errors
      // from domains not tested here.
      default:
        break;
    }
  }
  return host + " could not be reached.";
}

// The flags are a bit mask, so one certificate can have several problems at once. Each phrase is a
// predicate that continues "The certificate of host", and a new one has to fit that sentence.
std::string certificate_failure_reason(GTlsCertificateFlags errors, std::string_view host) {
  std::vector<std::string> problems;
  if (errors & G_TLS_CERTIFICATE_UNKNOWN_CA)
    problems.emplace_back("is signed by no authority this computer trusts");
  if (errors & G_TLS_CERTIFICATE_BAD_IDENTITY) problems.emplace_back("belongs to another site");
  if (errors & G_TLS_CERTIFICATE_NOT_ACTIVATED) problems.emplace_back("is not valid yet");
  if (errors & G_TLS_CERTIFICATE_EXPIRED) problems.emplace_back("has expired");
  if (errors & G_TLS_CERTIFICATE_REVOKED) problems.emplace_back("has been revoked");
  if (errors & G_TLS_CERTIFICATE_INSECURE) problems.emplace_back("uses an insecure algorithm");
  // Flags without a phrase of their own, such as G_TLS_CERTIFICATE_GENERIC_ERROR, would otherwise
  // leave the sentence without a verb.
  if (problems.empty()) problems.emplace_back("could not be checked");
  std::string joined;
  for (std::size_t i = 0; i < problems.size(); ++i) {
    // With three problems, i = 1 adds a comma and i = 2 adds " and ", since 2 + 1 equals the size:
    // "belongs to another site, has expired and has been revoked". A single problem gets no
    // separator.
    if (i > 0) joined += i + 1 == problems.size() ? " and " : ", ";
    joined += problems[i];
  }
  return "The certificate of " + std::string(host) + " " + joined +
         ". The connection would not be private, so the page is not opened.";
}

std::string error_page_html(std::string_view reason, std::string_view detail, std::string_view retry_uri) {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Cannot connect</title><style>";
  html += kStyle;
  // The address travels in an attribute and not inside the script, so HTML escaping is enough; the
  // script reads it back decoded through dataset.
  html += "</style></head><body data-retry=\"" + escape_html(retry_uri) + "\"><main>";
  html += "<h1>Cannot connect</h1><p id=\"reason\">" + escape_html(reason) + "</p>";
  if (!detail.empty()) html += "<p class=\"detail\">" + escape_html(detail) + "</p>";
  html += "<button id=\"retry\" autofocus>Retry</button></main>";
  // location.replace puts the retried page in the error page's place in the history, so going back
  // does not lead to the error page.
  html +=
      "<script>document.getElementById(\"retry\").addEventListener(\"click\", "
      "() => location.replace(document.body.dataset.retry));</script></body></html>";
  return html;
}

// The network monitor is a process-wide object, not tied to this window, so the handler id is kept
// for the destructor. Until show() has stored an address, a network change does nothing here.
ErrorPage::ErrorPage(WebWindow& window)
    : window_(window),
      network_watch_(g_signal_connect(g_network_monitor_get_default(), "network-changed",
                                      G_CALLBACK(on_network_changed), this)) {}

// Without this the monitor would go on calling on_network_changed with a pointer to a destroyed
// part.
ErrorPage::~ErrorPage() { g_signal_handler_disconnect(g_network_monitor_get_default(), network_watch_); }

// Needs window_.view to be set already. The part adds no widget of its own, so the content is
// handed back as it came.
GtkWidget* ErrorPage::view_made(GtkWidget* content) {
  g_signal_connect(window_.view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(window_.view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
  return content;
}

// Tells the error page's commit from that of a real page. After a failure of page A, show() sets
// loading_; the first commit clears only that flag and keeps A's address for the retry. The next
// commit, say of A loaded again, finds the flag down and clears the address, so shown() turns
// false.
void ErrorPage::committed() {
  if (loading_) {
    loading_ = false;
  } else {
    failed_uri_.clear();
  }
}

// Finds both handlers by the data pointer given in view_made, so any handler added there with this
// same pointer is removed too. The view must still exist at this point.
void ErrorPage::view_released() { g_signal_handlers_disconnect_by_data(window_.view, this); }

// The address is not cleared here but on the commit of the page, so shown() stays true while the
// retry is under way.
void ErrorPage::retry() {
  if (failed_uri_.empty()) return;
  webkit_web_view_load_uri(window_.view, failed_uri_.c_str());
}

// Both fields are set before the load starts, because on_load_failed and committed() rely on them
// to recognise the load as the error page's own.
void ErrorPage::show(std::string_view failed_uri, std::string_view reason, std::string_view detail) {
  failed_uri_ = failed_uri;
  loading_ = true;
  const std::string html = error_page_html(reason, detail, failed_uri);
  // about:blank: no grant admits it, so the page has no bridge rights, whichever window shows it.
  webkit_web_view_load_html(window_.view, html.c_str(), "about:blank");
}

}  // namespace korvanta::webview
