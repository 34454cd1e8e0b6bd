// The file name a download is offered under: what the server suggested, made safe to save.
// Called by the download handling on the main thread; pure.
#pragma once

#include <string>
#include <string_view>

namespace korvanta::webview {

// The last path component of `suggested` with control characters replaced, no leading dots (no hidden
// file, no "..") and no leading or trailing blanks, valid UTF-8, at most 255 bytes; "download" when
// nothing is left.
std::string safe_download_name(std::string_view suggested);

}  // namespace korvanta::webview
