// The one path by which a changed runtime state takes effect: it becomes the current state, raises a
// native alert for a new unread notification, is saved to the state file, shows in the tray and on the
// launcher icon, and goes to every page as "korvanta://state-changed". Called by every handler that changed
// the state, on whatever thread it runs: the main thread, the command worker, the deep-link service's.
// The save, the tray and the event always run on the shell's one ordered worker (the command worker), in
// the order the changes were handed to it, so the main thread never waits for a disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/contract.hpp"
#include "core/error.hpp"

namespace korvanta {

class DesktopShellState;
class Shell;
struct NativeNotification;

inline constexpr std::string_view kStateChangedEvent = "korvanta://state-changed";
inline constexpr std::string_view kNativeAlertFallbackBody = "Open Korvanta to review this event.";

// "Korvanta • 3 unread", or "Korvanta • 3 unread • 2 critical" when there is a critical alert.
std::string tray_tooltip(std::int32_t unread_count, std::int32_t critical_alert_count);

// Applies `next`, a copy the caller took from `DesktopShellState::update` (a copy changed after that is
// not stamped as a change and may be overtaken by an older one), and returns the state that
// now holds: `next` itself, or the newer state when a later change was made meanwhile (it holds the
// caller's change too). Fails with "failed to save desktop store" (the tray and the pages then hear
// nothing of it) or "failed to emit desktop runtime state"; the in-memory state keeps the change
// either way. May run on several threads at once: no change is lost, the file ends with the newest
// state, and a page never receives an older state after a newer one.
// On the loop's (main) thread, once the setup hook has ended, it returns once the state is current and
// the rest is queued: it answers `next`, and how the save ends is not reported. Any other thread, and the
// setup hook, waits until the event has been sent.
Result<DesktopRuntimeState> apply_runtime_state(Shell& shell, DesktopRuntimeState next);

// Raises a native alert for `entry` unless it was the last one alerted. The holder's alert worker shows
// it; a failure to queue or to show it is written to standard error.
void maybe_notify_native(Shell& shell, const DesktopNotificationSummary& entry);

// The alert for `entry`: its title, its body (or the fallback text), urgent for a critical priority, a
// category from its type, and, when its `actionUrl` is a route of the hosted application, a click that
// opens the main window there and brings it forward.
NativeNotification native_alert(Shell& shell, const DesktopNotificationSummary& entry);

// The hosted application's priority from which a notification is critical (its normal one is 1).
inline constexpr std::int32_t kCriticalPriority = 3;

// Sends the current state to every page without saving it, after the saves queued before it: the end of
// the setup hook, which waits for it.
Status broadcast_runtime_state(Shell& shell);

}  // namespace korvanta
