// The holder of the shell's state, and the start-up path that builds it from the state file
// "desktop-shell.json". The shell (shell.hpp) owns the holder; its functions take it from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/config.hpp"
#include "core/contract.hpp"
#include "core/error.hpp"
#include "shell/alerts.hpp"
#include "shell/ports/launch_at_login.hpp"
#include "shell/ports/store.hpp"

namespace korvanta {

inline constexpr std::string_view kDesktopStoreFile = "desktop-shell.json";
inline constexpr std::string_view kDesktopStoreKey = "desktop";
inline constexpr std::string_view kRuntimeLockPoisoned = "desktop runtime lock poisoned";
// Start-up fails with this when the launch-at-login service cannot be made or cannot answer.
inline constexpr std::string_view kAutostartUnreadable = "failed to read desktop autostart state";

// Writes `message` and a line break to standard error and aborts.
[[noreturn]] void stop_process(std::string_view message);

// A value behind a mutex that stays broken once a holder failed inside it: an exception out of the
// critical section marks it poisoned and goes on to the caller, and every later attempt to take it
// stops the process with the message that attempt names.
template <class T>
class Guarded {
 public:
  explicit Guarded(T value) : value_(std::move(value)) {}

  template <class Section>
  auto with(std::string_view poisoned_message, Section&& section) {
    std::lock_guard lock(mutex_);
    if (poisoned_) stop_process(poisoned_message);
    try {
      return std::forward<Section>(section)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::mutex mutex_;
  T value_;
  bool poisoned_ = false;
};

// Owned by the shell; never copied. Every member function may be called from any thread.
class DesktopShellState {
 public:
  DesktopShellState(DesktopShellConfig config, Store& store, DesktopRuntimeState runtime,
                    std::optional<std::string> last_native_notification_id);
  DesktopShellState(const DesktopShellState&) = delete;
  DesktopShellState& operator=(const DesktopShellState&) = delete;

  const DesktopShellConfig& config() const { return config_; }
  Store& store() const { return store_; }

  // Runs `change` on the current state under the runtime lock, stamps the result as the newest change
  // and returns a copy of it, which the caller hands to `apply_runtime_state` at once. `change` must not
  // call back into the holder.
  template <class Change>
  DesktopRuntimeState update(Change&& change) {
    return runtime_.with(kRuntimeLockPoisoned, [&](DesktopRuntimeState& current) {
      std::forward<Change>(change)(current);
      ++current.revision.value;
      return current;
    });
  }

  // A copy of the current state.
  DesktopRuntimeState snapshot();

  // `id` of the last notification raised as a native alert.
  std::optional<std::string> last_native_notification_id();

  // Set by the tray's quit item just before it asks the application to exit; never reset.
  void set_quitting() { quitting_.store(true, std::memory_order_release); }
  bool quitting() const { return quitting_.load(std::memory_order_acquire); }

 private:
  friend class ApplyPath;

  struct TrayCounts {
    std::int32_t unread = 0;
    std::int32_t critical = 0;
  };

  const DesktopShellConfig config_;
  Store& store_;
  Guarded<DesktopRuntimeState> runtime_;
  Guarded<std::optional<std::string>> last_native_notification_id_;
  std::atomic<bool> quitting_{false};

  // The apply path's ordering, each guarded by a lock held only for in-memory work (see apply.cpp).
  std::mutex persist_mutex_;
  std::mutex publish_mutex_;
  std::uint64_t published_revision_ = 0;
  std::mutex tray_mutex_;
  std::uint64_t tray_revision_ = 0;
  std::optional<TrayCounts> tray_pending_;
  bool tray_busy_ = false;

  // Last, so it stops first: its thread may still be showing an alert.
  AlertWorker alerts_;
};

// The persisted subset of `runtime`, with the holder's last alerted notification.
StoredDesktopState stored_state_from(const DesktopRuntimeState& runtime,
                                     std::optional<std::string> last_native_notification_id);

// The stored record of the store's "desktop" key; the default record when there is none or it cannot
// be read.
StoredDesktopState load_stored_state(const Store& store);

// The state at start: the configured origins, the running version, the stored record with its routes
// passed through the route rules, and the launch-at-login service's answer. Fails with "failed to read
// desktop autostart state" when that service fails.
Result<DesktopRuntimeState> initialize_runtime_state(LaunchAtLogin& launch_at_login, std::string_view version,
                                                     const DesktopShellConfig& config, const Store& store);

// The holder as the shell is built with it, from the opened store.
Result<std::unique_ptr<DesktopShellState>> create_desktop_shell_state(LaunchAtLogin& launch_at_login,
                                                                      std::string_view version,
                                                                      DesktopShellConfig config,
                                                                      Store& store);

}  // namespace korvanta
