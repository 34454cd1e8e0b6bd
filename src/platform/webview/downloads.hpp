// Files that pages offer for download: saved where the person chooses, never over a file without asking,
// and a word when each one has finished or failed.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/webview/application.hpp"

namespace korvanta::webview {

// Handles every download of the application's web views (`app` must outlive its web context).
void handle_downloads(Application::Impl& app);

// Whether a main resource's response is a file to save rather than a page to show: sent as an
// attachment, or of a type the web view cannot show.
bool is_download(WebKitResponsePolicyDecision* response);

}  // namespace korvanta::webview
