// The local scheme (local_scheme.hpp): registered by the engine and served on the main thread; the
// address rules are called by the windows, the bridge and the facade on the main thread.
#include "platform/webview/engine/local_scheme.hpp"

#include <libsoup/soup.h>

#include "core/url/url.hpp"

namespace korvanta::webview {
namespace {

struct Served {
  const Assets& assets;
  ViewOwners& views;
};

// Only the window meant for the local page reads it: no other window, and so no remote page in any window
// (a sub-resource or frame of its own). That window never leaves the local page (window/web_window.cpp).
void on_local_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& served = *static_cast<Served*>(data);
  const auto parsed = url::parse(webkit_uri_scheme_request_get_uri(request));
  Asset asset;
  if (parsed && parsed->hostname() == "localhost" &&
      served.views.may_read_local_page(webkit_uri_scheme_request_get_web_view(request))) {
    asset = served.assets.resolve(webkit_uri_scheme_request_get_path(request));
  }
  if (asset.bytes.data() == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are part of the executable, so the stream can borrow them.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset.bytes.data(), static_cast<gssize>(asset.bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  const std::string type(asset.mime_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The content type alone does not reach `fetch()`; the header does.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // Module scripts and `crossorigin` style sheets are fetched in CORS mode even from the page's own origin.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kLocalOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_local_scheme(WebKitWebContext* context, const Assets& assets, ViewOwners& views) {
  const std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_local_request, new Served{assets, views},
                                         [](gpointer data) { delete static_cast<Served*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::string local_page_url([[maybe_unused]] const AppConfig& config, std::string_view path) {
#ifdef KORVANTA_DEV_CONTROL_CENTER
  std::string base = config.dev_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path.empty() ? "/" : path);
#else
  return std::string(kLocalOrigin) + std::string(path.empty() ? "/index.html" : path);
#endif
}

std::string page_address(const AppConfig& config, std::string_view url) {
  if (url.empty() || url.front() == '/') return local_page_url(config, url);
  return std::string(url);
}

bool is_local_page([[maybe_unused]] const AppConfig& config, std::string_view uri) {
  const auto parsed = url::parse(uri);
  if (!parsed) return false;
#ifdef KORVANTA_DEV_CONTROL_CENTER
  if (const auto dev = url::parse(config.dev_url); dev && dev->origin() == parsed->origin()) return true;
#endif
  return parsed->scheme() == kLocalScheme && parsed->hostname() == "localhost";
}

bool on_local_scheme(const AppConfig& config, std::string_view uri) {
  const auto parsed = url::parse(uri);
  return is_local_page(config, uri) || (parsed && parsed->scheme() == kLocalScheme);
}

}  // namespace korvanta::webview
