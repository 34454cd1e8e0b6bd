// The web context all windows share: the hosted application's session (cookies, local storage) kept
// across restarts under the XDG data and cache directories of the identifier, and the build's network
// settings.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace korvanta::webview {

// A new context (the caller owns its reference) keeping website data for `identifier`.
WebKitWebContext* create_web_context(const std::string& identifier);

// Test builds point the web context at a local proxy and trust a test certificate; the shipped build
// does nothing here (network_shipped.cpp, network_testing.cpp).
void apply_network_settings(WebKitWebContext* context, WebKitWebsiteDataManager* data);

}  // namespace korvanta::webview
