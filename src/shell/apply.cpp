// The apply path (apply.hpp): any thread that changed the state.
#include "shell/apply.hpp"

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "core/routing.hpp"
#include "shell/shell.hpp"
#include "shell/state.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"

namespace korvanta {

// The steps of the apply path that work on the holder's private members.
//
// Several applies may overlap. Each copy carries the revision `update` stamped on it, and the steps
// keep to these rules so that no change is lost:
// - an older copy never replaces a newer current state (the newer one already holds the older change);
// - the store is set from a snapshot taken under the persist lock, so each set is at least as new as the
//   one before, and the store writes its document whole and in order, so the file ends with the newest;
// - the tray and the pages are given a state only if nothing newer reached them first.
// None of the holder's locks is held across a file write, a tray call or anything else that can block,
// except that a page event is sent under the publish lock: the event sink only queues it.
class ApplyPath {
 public:
  static DesktopRuntimeState make_current(DesktopShellState& holder, DesktopRuntimeState next) {
    return holder.runtime_.with(kRuntimeLockPoisoned, [&](DesktopRuntimeState& current) {
      if (next.revision.value < current.revision.value) return DesktopRuntimeState(current);
      current = next;
      return std::move(next);
    });
  }

  static void notify(Shell& shell, const DesktopNotificationSummary& entry) {
    DesktopShellState& holder = shell.holder();
    Notifier& notifier = shell.ports.notifier;
    holder.last_native_notification_id_.with(
        "desktop notification lock poisoned", [&](std::optional<std::string>& last_alerted) {
          if (last_alerted && *last_alerted == entry.id) return;
          NativeNotification alert = native_alert(shell, entry);
          // An alert that could not be handed to the worker was not raised; a later apply tries again.
          if (auto queued = holder.alerts_.post(notifier, std::move(alert)); !queued) {
            write_alert_failure(queued.error());
            return;
          }
          last_alerted = entry.id;
        });
  }

  static Status persist(DesktopShellState& holder) {
    {
      std::lock_guard lock(holder.persist_mutex_);
      const DesktopRuntimeState snapshot = holder.snapshot();
      auto last_alerted =
          holder.last_native_notification_id_.with("desktop runtime notification lock poisoned",
                                                   [](const std::optional<std::string>& id) { return id; });
      holder.store_.set(kDesktopStoreKey,
                        to_json_value(stored_state_from(snapshot, std::move(last_alerted))));
    }
    if (auto saved = holder.store_.save(); !saved) return fail("failed to save desktop store", saved.error());
    return {};
  }

  // The tray and the launcher icon show the counts. Whoever finds them idle sets them, then keeps setting
  // them while newer counts arrive; the others only leave their counts. So both end with the newest
  // counts, and no lock is held across a tray call (which may have to wait for the main thread).
  static void refresh_tray(DesktopShellState& holder, Tray& tray, LauncherBadge& launcher,
                           const DesktopRuntimeState& next) {
    {
      std::lock_guard lock(holder.tray_mutex_);
      if (next.revision.value < holder.tray_revision_) return;
      holder.tray_revision_ = next.revision.value;
      holder.tray_pending_ = DesktopShellState::TrayCounts{next.unread_count, next.critical_alert_count};
      if (holder.tray_busy_) return;
      holder.tray_busy_ = true;
    }
    for (;;) {
      DesktopShellState::TrayCounts counts;
      {
        std::lock_guard lock(holder.tray_mutex_);
        if (!holder.tray_pending_) {
          holder.tray_busy_ = false;
          return;
        }
        counts = *holder.tray_pending_;
        holder.tray_pending_.reset();
      }
      // A missing tray and failures to set it or the launcher count are not errors.
      if (tray.exists(kTrayId)) {
        (void)tray.set_tooltip(kTrayId, tray_tooltip(counts.unread, counts.critical));
        (void)tray.set_title(kTrayId, std::to_string(counts.unread));
      }
      (void)launcher.show_count(counts.unread);
    }
  }

  static Status publish(DesktopShellState& holder, EventSink& events, const DesktopRuntimeState& next) {
    const std::string payload = to_json_text(next);
    std::lock_guard lock(holder.publish_mutex_);
    if (next.revision.value < holder.published_revision_) return {};  // a newer state has gone out already
    if (auto sent = events.emit(kStateChangedEvent, payload); !sent) {
      return fail("failed to emit desktop runtime state", sent.error());
    }
    holder.published_revision_ = next.revision.value;
    return {};
  }
};

std::string tray_tooltip(std::int32_t unread_count, std::int32_t critical_alert_count) {
  std::string text = "Korvanta • " + std::to_string(unread_count) + " unread";
  if (critical_alert_count >= 1) text += " • " + std::to_string(critical_alert_count) + " critical";
  return text;
}

void maybe_notify_native(Shell& shell, const DesktopNotificationSummary& entry) {
  ApplyPath::notify(shell, entry);
}

NativeNotification native_alert(Shell& shell, const DesktopNotificationSummary& entry) {
  NativeNotification alert{
      .title = entry.title,
      .body = entry.body.empty() ? std::string(kNativeAlertFallbackBody) : entry.body,
      .critical = entry.priority >= kCriticalPriority,
      // Vendor categories take the "x-vendor.class" form; the type is the hosted product's own word.
      .category = "x-korvanta." + (entry.type.empty() ? std::string("notification") : entry.type),
      .on_activated = {},
  };
  // Only a route of the hosted application: one that the route rules keep as it is.
  if (!entry.action_url.empty() && normalize_remote_route(entry.action_url) == entry.action_url) {
    alert.on_activated = [&shell, route = entry.action_url](const std::string& activation_token) {
      shell.ports.run_loop.use_activation_token(activation_token);
      // As for the tray's items: nobody is left to hear of a failure.
      (void)open_remote_route(shell, route);
    };
  }
  return alert;
}

namespace {

// Runs `step` on the one worker that saves, after everything handed to it before, so the file and the
// pages follow the changes in one order whoever made them. The loop's thread only hands it over and goes
// on: it never waits for a disk, and nobody hears how the step ended (as for every action the loop starts,
// its failure is not shown). Any other thread, and the loop's during start-up (whose failure ends it),
// waits for the outcome; a step of the worker's own runs at once. When the worker cannot take it, the step
// runs on the caller's thread rather than being lost.
Status in_save_order(Shell& shell, std::function<Status()> step) {
  BackgroundTasks& background = shell.background();
  if (background.in_order_here()) return step();
  // Shared, so that it still runs here when the worker cannot take it.
  auto shared = std::make_shared<std::function<Status()>>(std::move(step));
  if (shell.set_up() && shell.ports.run_loop.on_loop_thread()) {
    if (background.run_in_order([shared] { (void)(*shared)(); })) return {};
    return (*shared)();
  }
  auto outcome = std::make_shared<std::promise<Status>>();
  auto done = outcome->get_future();
  if (!background.run_in_order([shared, outcome] { outcome->set_value((*shared)()); })) return (*shared)();
  return done.get();
}

}  // namespace

Result<DesktopRuntimeState> apply_runtime_state(Shell& shell, DesktopRuntimeState next) {
  DesktopShellState& holder = shell.holder();
  next = ApplyPath::make_current(holder, std::move(next));

  if (next.notifications_enabled) {
    for (const auto& entry : next.recent_notifications) {
      if (entry.read) continue;
      maybe_notify_native(shell, entry);
      break;  // only the first unread entry is considered
    }
  }

  auto shown = in_save_order(shell, [&shell, &holder, next]() -> Status {
    if (auto saved = ApplyPath::persist(holder); !saved) return saved;
    ApplyPath::refresh_tray(holder, shell.ports.tray, shell.ports.launcher_badge, next);
    return ApplyPath::publish(holder, shell.ports.events, next);
  });
  if (!shown) return std::unexpected(std::move(shown.error()));
  return next;
}

Status broadcast_runtime_state(Shell& shell) {
  DesktopShellState& holder = shell.holder();
  // After the saves handed over before it, so the pages never hear of a state before the file holds it.
  return in_save_order(
      shell, [&shell, &holder] { return ApplyPath::publish(holder, shell.ports.events, holder.snapshot()); });
}

}  // namespace korvanta
