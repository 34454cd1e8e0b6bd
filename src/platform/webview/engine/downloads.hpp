// Files that pages offer for download: saved where the person chooses, never over a file without asking,
// and a word when each one has finished or failed.
// Registered by the engine on its web context; WebKit's signals call it on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/webview/engine/view_owners.hpp"

namespace korvanta::webview {

// Handles every download of `context`'s web views, with their windows as the dialogs' parents (`views`
// must outlive `context`).
void handle_downloads(WebKitWebContext* context, ViewOwners& views);

// Whether a main resource's response is a file to save rather than a page to show: sent as an
// attachment, or of a type the web view cannot show.
bool is_download(WebKitResponsePolicyDecision* response);

}  // namespace korvanta::webview
