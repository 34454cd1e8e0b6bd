// The shipped build's network settings (web_context.hpp): none beyond WebKit's own. Called by the web
// context on the main thread; the GUI tests' variant is network_testing.cpp.
#include "platform/webview/engine/web_context.hpp"

namespace korvanta::webview {

void apply_network_settings(WebKitWebContext*, WebKitWebsiteDataManager*) {}

}  // namespace korvanta::webview
