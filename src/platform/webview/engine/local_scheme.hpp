// The embedded Control Center page, served from the application's own scheme: "korvanta-local", whose one
// host is "localhost". Development builds (KORVANTA_DEV_CONTROL_CENTER) show the page from the document's
// development server instead.
// The scheme is registered by the engine and served on the main thread; the address rules are
// pure and used by the windows, the bridge and the facade on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "core/config.hpp"
#include "platform/webview/engine/assets.hpp"
#include "platform/webview/engine/view_owners.hpp"

namespace korvanta::webview {

inline constexpr std::string_view kLocalScheme = "korvanta-local";
inline constexpr std::string_view kLocalOrigin = "korvanta-local://localhost";

// Serves `assets` from the scheme, to the web views whose window is meant for the local page only
// (`assets` and `views` must outlive `context`).
void register_local_scheme(WebKitWebContext* context, const Assets& assets, ViewOwners& views);

// The address of the embedded page at `path` ("" for its index).
std::string local_page_url(const AppConfig& config, std::string_view path);

// The address a window is given `url`: no address, or a path, means the embedded page (its index for no
// address); anything else is taken as it is. The one place this rule is decided.
std::string page_address(const AppConfig& config, std::string_view url);

// Whether `uri` is the embedded page: the address that carries the local page's rights.
bool is_local_page(const AppConfig& config, std::string_view uri);

// Whether `uri` is the embedded page or any other address on its scheme, whatever the host: where only a
// window meant for the local page may go. Wider than `is_local_page` on purpose, so that another window
// keeps its page instead of loading an error for a made-up host on our scheme.
bool on_local_scheme(const AppConfig& config, std::string_view uri);

}  // namespace korvanta::webview
