// The application as the shell's unit tests see it: a tray and an event sink that record what they are
// given, a notifier that records alerts, a launch-at-login service with a set answer, and windows, an
// opener and an updater that these tests never use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/ports/app.hpp"

namespace korvanta::testing {

// All state is guarded by one mutex, since applies may reach the tray from several threads at
// once. Readers get copies, so a test can inspect a list while calls are still coming in.
class FakeTray final : public Tray {
 public:
  Status create(TrayIconOptions) override { return fail("the apply tests create no tray"); }
  bool exists(std::string_view id) override {
    std::lock_guard lock(mutex_);
    // Only this one id is ever reported as present, and after remove() not even that.
    return present_ && id == "korvanta-desktop";
  }
  Status set_tooltip(std::string_view, std::string_view tooltip) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      tooltips_.emplace_back(tooltip);
      // Taking the hook out while clearing the member makes it run once, so a tooltip call made
      // from inside the hook does not start it again.
      hook = std::exchange(during_next_tooltip_, nullptr);
    }
    // The hook runs after the lock is released because it may call this tray itself; std::mutex is
    // not recursive, and locking it again on the same thread would be undefined. The outer tooltip
    // is already recorded, so one set by the hook comes after it in the list.
    if (hook) hook();
    return fail("the tray refused");  // a failure here is not the caller's concern
  }
  // Runs `hook` inside the next tooltip call, as if another thread acted while the tray was busy.
  void during_next_tooltip(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    during_next_tooltip_ = std::move(hook);
  }
  Status set_title(std::string_view, std::string_view title) override {
    std::lock_guard lock(mutex_);
    titles_.emplace_back(title);
    return {};
  }
  // Makes exists() answer false from now on. Tooltips and titles recorded so far are kept, and
  // later calls are still recorded.
  void remove() {
    std::lock_guard lock(mutex_);
    present_ = false;
  }
  std::vector<std::string> tooltips() {
    std::lock_guard lock(mutex_);
    return tooltips_;
  }
  std::vector<std::string> titles() {
    std::lock_guard lock(mutex_);
    return titles_;
  }

 private:
  std::mutex mutex_;
  bool present_ = true;
  std::function<void()> during_next_tooltip_;
  std::vector<std::string> tooltips_;
  std::vector<std::string> titles_;
};

// Records events in the order in which they take the lock. Once fail_from_now() is called, each
// emit returns an error and records nothing, while sent() still returns the earlier events; there
// is no way back to succeeding.
class FakeEvents final : public EventSink {
 public:
  Status emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    if (failing_) return fail("the page is gone");
    // The views are copied into strings, as the caller's text need not outlive the call.
    sent_.emplace_back(event, payload);
    return {};
  }
  void fail_from_now() {
    std::lock_guard lock(mutex_);
    failing_ = true;
  }
  std::vector<std::pair<std::string, std::string>> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  bool failing_ = false;
  std::vector<std::pair<std::string, std::string>> sent_;
};

// Alerts may arrive on a worker thread, so a test waits for them through wait_for() instead of
// reading the list at once. The stop token is ignored because show() has nothing long to
// interrupt.
class FakeNotifier final : public Notifier {
 public:
  Status show(const NativeNotification& notification, std::stop_token) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(notification);
    arrived_.notify_all();
    return {};
  }
  // What was shown once `count` alerts have arrived (or after a long while, so a fault fails instead of
  // hanging).
  std::vector<NativeNotification> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so alerts that came before the wait are counted
    // and a count of zero returns at once. The result holds everything shown so far, which can be
    // more than count, or fewer after thirty seconds.
    arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return shown_.size() >= count; });
    return shown_;
  }

  // A notifier must outlive every holder whose alert worker uses it: these live until the program ends.
  static FakeNotifier& create() {
    static std::mutex mutex;
    // A deque keeps references to its elements valid when it grows at the end, so notifiers handed
    // out earlier stay usable. A vector would have to move them, which their mutex does not allow.
    static std::deque<FakeNotifier> all;
    std::lock_guard lock(mutex);
    return all.emplace_back();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<NativeNotification> shown_;
};

class FakeLaunchAtLogin final : public LaunchAtLogin {
 public:
  // Tests may set this to true, false or an error. Enabling and disabling succeed without changing
  // it, so is_enabled() keeps giving the answer that was set.
  Result<bool> answer = true;
  Result<bool> is_enabled() override { return answer; }
  Status enable() override { return {}; }
  Status disable() override { return {}; }
};

class UnusedWindows final : public Windows {
 public:
  bool exists(std::string_view) override { return false; }
  std::vector<std::string> labels() override { return {}; }
  // Fails with a message instead of pretending to succeed, so a test that reaches window code by
  // mistake gets an error it can read.
  Result<bool> create_if_absent(const WebViewWindowOptions&) override {
    return fail("windows are not part of these tests");
  }
  Status navigate(std::string_view, std::string_view) override { return unused(); }
  Status show(std::string_view) override { return unused(); }
  Status unminimize(std::string_view) override { return unused(); }
  Status focus(std::string_view) override { return unused(); }
  Status hide(std::string_view) override { return unused(); }
  // The handler is dropped, so no close request is ever delivered to it.
  void on_close_requested(std::string_view, std::function<bool()>) override {}

 private:
  static Status unused() { return fail("windows are not part of these tests"); }
};

class UnusedOpener final : public UrlOpener {
 public:
  Status open(std::string_view) override { return fail("the opener is not part of these tests"); }
};

class UnusedUpdater final : public UpdaterService {
 public:
  Result<std::optional<AvailableUpdate>> check(std::string_view) override { return unused(); }
  Result<std::string> download(const AvailableUpdate&) override { return unused(); }
  Status verify(std::string_view, std::string_view) override { return unused(); }
  Status install(std::string_view) override { return unused(); }
  void stop() override {}

 private:
  // Returns the bare error type, which converts to the result of each caller, whether that holds
  // an optional update, a string or nothing.
  static std::unexpected<Error> unused() { return fail("the updater is not part of these tests"); }
};

class FakeApp final : public App {
 public:
  // Not owned. It stays null until a test sets it, and state() passes it on as it is, so null
  // stands for an app without state.
  DesktopShellState* holder = nullptr;
  // Each app gets a notifier of its own, so alerts from one test are not counted in another. The
  // pointer may be replaced with a different notifier.
  Notifier* alerts = &FakeNotifier::create();
  FakeTray tray_fake;
  FakeEvents events_fake;
  FakeLaunchAtLogin autostart;

  // The cast is unchecked: call this only while alerts still points to a FakeNotifier.
  FakeNotifier& fake_notifier() { return static_cast<FakeNotifier&>(*alerts); }

  DesktopShellState* state() override { return holder; }
  Windows& windows() override { return windows_; }
  Tray& tray() override { return tray_fake; }
  EventSink& events() override { return events_fake; }
  Notifier& notifier() override { return *alerts; }
  LaunchAtLogin& launch_at_login() override { return autostart; }
  UrlOpener& url_opener() override { return opener_; }
  UpdaterService& updater() override { return updater_; }
  DeepLinks& deep_links() override { return deep_links_; }
  std::optional<Image> default_window_icon() override { return std::nullopt; }
  std::string version() override { return "0.1.0"; }
  void request_exit(int) override {}

 private:
  // Reports an empty list of start-up links as a success, not as an error, and drops the handler,
  // so no link ever arrives through it.
  class NoDeepLinks final : public DeepLinks {
   public:
    Result<std::vector<url::Url>> start_up_links() override { return std::vector<url::Url>{}; }
    void subscribe(DeepLinkHandler) override {}
  };
  UnusedWindows windows_;
  NoDeepLinks deep_links_;
  UnusedOpener opener_;
  UnusedUpdater updater_;
};

}  // namespace korvanta::testing
