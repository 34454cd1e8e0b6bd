// The web context all windows share: the hosted application's session (cookies, local storage) kept
// across restarts under the XDG data and cache directories of the identifier, and the build's network
// settings.
// Made by the engine on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace korvanta::webview {

// Text fields are checked in the user's languages that have a dictionary. Loads the dictionaries at once.
void enable_spell_checking(WebKitWebContext* context);

// A new context (the caller owns its reference) keeping website data for `identifier`, running its web
// content in WebKit's bubblewrap sandbox when `sandboxed`; spell checking is not on yet.
WebKitWebContext* create_web_context(const std::string& identifier, bool sandboxed);

// A new context without the sandbox sharing `context`'s website data (sessions, storage, network
// process): what new web views get once the sandbox has proven unusable after its first web process.
WebKitWebContext* create_unsandboxed_context(WebKitWebContext* context);

// Test builds point the web context at a local proxy and trust a test certificate; the shipped build
// does nothing here (network_shipped.cpp, network_testing.cpp).
void apply_network_settings(WebKitWebContext* context, WebKitWebsiteDataManager* data);

}  // namespace korvanta::webview
