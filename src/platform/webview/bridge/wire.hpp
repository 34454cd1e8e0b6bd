// The page bridge's wire format, without GTK.
//
// A page calls `window.korvantaDesktop.invoke(cmd, args)`; the injected script posts
// {token, cmd, args: "<JSON text>"} to the script message handler `korvantaBridge` and the native side
// answers with the JSON text {"ok": <result>} or {"error": "<message>"}. Events reach a page through
// `window.__korvantaDesktopDispatch({event, payload})`.
// Used by the bridge on the main thread and by the fuzz target; pure but for the
// random secret.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvanta::webview {

inline constexpr std::string_view kBridgeHandler = "korvantaBridge";

// A fresh secret for one page load: 128 random bits as hex.
std::string make_page_token();

// The script injected into the top frame of window `label` for the page load holding `token`.
std::string bridge_script(std::string_view token, std::string_view label);

// The script that hands one event to a listening page.
std::string event_dispatch_script(std::string_view event, const nlohmann::ordered_json& payload);

std::string reply_ok(const nlohmann::ordered_json& value);
std::string reply_error(std::string_view message);

// Event names: non-empty, only letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view event);

// Events whose names start with this are the shell's own; pages may listen to them but not send them.
inline constexpr std::string_view kNativeEventPrefix = "korvanta://";

// Limits on what a page may send in one call: its arguments' text, and how deep their JSON nests.
inline constexpr std::size_t kMaxCallArgsBytes = 1024 * 1024;
inline constexpr int kMaxCallArgsDepth = 64;

// The arguments of a call: a JSON object; "{}" when the page sent none. Text over kMaxCallArgsBytes or
// nested deeper than kMaxCallArgsDepth is refused before it is parsed.
Result<nlohmann::json> parse_call_args(std::string_view command, std::string_view text);

}  // namespace korvanta::webview
