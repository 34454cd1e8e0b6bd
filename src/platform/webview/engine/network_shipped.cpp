#include "platform/webview/engine/web_context.hpp"

namespace korvanta::webview {

void apply_network_settings(WebKitWebContext*, WebKitWebsiteDataManager*) {}

}  // namespace korvanta::webview
