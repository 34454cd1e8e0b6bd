// Built into the test variant of the toolkit only, never into korvanta-desktop: lets the GUI tests serve
// every host name from a local proxy and trust that proxy's test certificate.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/webview/engine/web_context.hpp"

namespace korvanta::webview {

void apply_network_settings(WebKitWebContext* context, WebKitWebsiteDataManager* data) {
  if (const char* proxy = std::getenv("KORVANTA_TEST_PROXY"); proxy != nullptr && *proxy != '\0') {
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  const char* cert_file = std::getenv("KORVANTA_TEST_TLS_CERT");
  const char* hosts = std::getenv("KORVANTA_TEST_TLS_HOSTS");
  if (cert_file == nullptr || hosts == nullptr) return;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(cert_file, nullptr);
  if (certificate == nullptr) return;
  const std::string list = hosts;
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto end = std::min(list.find(',', start), list.size());
    if (end > start) {
      webkit_web_context_allow_tls_certificate_for_host(context, certificate,
                                                        list.substr(start, end - start).c_str());
    }
    start = end + 1;
  }
  g_object_unref(certificate);
}

}  // namespace korvanta::webview
