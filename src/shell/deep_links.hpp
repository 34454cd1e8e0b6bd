// Deep links of the korvanta scheme, and later launches of the program. Start-up links are handled by the
// setup hook on the main thread; later links on the deep-link service's delivery thread, and later launches
// on the single-instance service's thread.
#pragma once

#include <cstddef>
#include <span>

#include "core/error.hpp"
#include "core/url/url.hpp"
#include "shell/ports/single_instance.hpp"

namespace korvanta {

class App;

// Entries kept in `pendingDeepLinks` after an addition.
inline constexpr std::size_t kDeepLinkQueueLimit = 20;

// Queues the link's text at the front (unless it is queued already), applies the state, then opens the
// link's route in the window it belongs to. Fails with the apply error (the link is then not opened) or
// the window operation's error.
Status handle_deep_link(App& app, const url::Url& link);

// Handles `links` in order. One that fails is skipped, reported through the deep-link service, and does
// not keep the ones after it from being handled. Returns how many were handled.
std::size_t handle_deep_links(App& app, std::span<const url::Url> links);

// A later launch: brings the main app window forward, or else the Control Center at its current page.
// The launch's arguments are not read here: its links arrive through the deep-link service.
void handle_second_instance(App& app);

// A later launch that the single-instance service handed over, on that service's thread: its activation
// token first (so the window brought forward may take the focus), its arguments to the deep-link service
// (whose thread opens the links among them), then `handle_second_instance`.
void handle_second_launch(App& app, const SecondLaunch& launch);

}  // namespace korvanta
