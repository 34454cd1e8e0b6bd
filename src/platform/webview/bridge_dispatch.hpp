// The native end of the page bridge: one script message from a window's page is checked (its token, then
// access control), its arguments decoded, and it is answered by a toolkit operation (app:, event:,
// window:) or by the shell's command handler, now or later from any thread.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/webview/web_window.hpp"

namespace korvanta::webview {

// Main thread; `message` and `reply` are the script message handler's.
void dispatch_call(WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);

}  // namespace korvanta::webview
