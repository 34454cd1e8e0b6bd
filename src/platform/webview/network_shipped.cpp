/*
 * Satisfies the call in `create_web_context` while leaving context and data manager unchanged.
 */
#include "platform/webview/application_impl.hpp"

namespace korvanta::webview {

void apply_network_settings(WebKitWebContext*, WebKitWebsiteDataManager*) {}

}  // namespace korvanta::webview
