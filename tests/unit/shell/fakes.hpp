// Fakes behind the shell's ports, for its unit tests: windows that remember what was done to them, a tray
// and an event sink that record what they are given, deep links a test hands in, a notifier that records
// alerts, an in-memory store, services whose answers a test sets, and the ports of them all with the shell
// built on them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "core/contract.hpp"
#include "shell/ports/ports.hpp"
#include "shell/shell.hpp"
#include "shell/state.hpp"

namespace korvanta::fakes {

struct FakeWindow {
  WebViewWindowOptions options;
  std::string url;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  std::function<bool()> on_close;
};

class FakeWindows final : public Windows {
 public:
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<std::string> calls;  // "show control-center", "navigate main-app", ...
  bool fail_create = false;
  bool fail_show_unminimize_focus = false;

  // Adds the Control Center as the toolkit creates it: hidden.
  void add_control_center() {
    windows["control-center"] = FakeWindow{.options = {.label = "control-center"}};
  }

  // What the close button does: the handler may cancel; otherwise the window is destroyed.
  bool request_close(std::string_view label) {
    auto it = windows.find(label);
    if (it == windows.end()) return false;
    if (it->second.on_close && it->second.on_close()) return true;
    windows.erase(it);
    return false;
  }

  bool exists(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows.contains(label);
  }
  std::vector<std::string> labels() override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, window] : windows) out.push_back(label);
    return out;
  }
  Result<bool> create_if_absent(const WebViewWindowOptions& options) override {
    std::lock_guard lock(mutex_);
    if (windows.contains(options.label)) return false;
    calls.push_back("create " + options.label);
    if (fail_create) return fail("no display");
    windows[options.label] = FakeWindow{
        .options = options, .url = options.url, .visible = options.visible, .focused = options.focused};
    return true;
  }
  Status navigate(std::string_view label, std::string_view url) override {
    return act("navigate", label, [&](FakeWindow& w) { w.url = url; });
  }
  Status show(std::string_view label) override {
    return act(
        "show", label, [](FakeWindow& w) { w.visible = true; }, fail_show_unminimize_focus);
  }
  Status unminimize(std::string_view label) override {
    return act(
        "unminimize", label, [](FakeWindow& w) { w.minimized = false; }, fail_show_unminimize_focus);
  }
  Status focus(std::string_view label) override {
    return act(
        "focus", label, [](FakeWindow& w) { w.focused = true; }, fail_show_unminimize_focus);
  }
  Status hide(std::string_view label) override {
    return act("hide", label, [](FakeWindow& w) {
      w.visible = false;
      w.focused = false;
    });
  }
  Status minimize(std::string_view label) override {
    return act("minimize", label, [](FakeWindow& w) {
      w.minimized = true;
      w.focused = false;
    });
  }
  Result<bool> is_visible(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows.find(label);
    if (it == windows.end()) return fail("no window " + std::string(label));
    return it->second.visible;
  }
  void prepare_when_idle(std::string_view label, std::string_view after) override {
    std::lock_guard lock(mutex_);
    calls.push_back("prepare " + std::string(label) + " after " + std::string(after));
  }
  void on_close_requested(std::string_view label, std::function<bool()> handler) override {
    std::lock_guard lock(mutex_);
    calls.push_back("on_close " + std::string(label));
    if (auto it = windows.find(label); it != windows.end()) it->second.on_close = std::move(handler);
  }

 private:
  template <class Action>
  Status act(std::string_view name, std::string_view label, Action action, bool failing = false) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::string(name) + " " + std::string(label));
    auto it = windows.find(label);
    if (it == windows.end()) return fail("no window " + std::string(label));
    if (failing) return fail(std::string(name) + " refused");
    action(it->second);
    return {};
  }
  std::mutex mutex_;
};

// Keeps what the icon was created with, so a test can click it the way a tray host would, and records what
// it is set to.
class FakeTray final : public Tray {
 public:
  std::optional<TrayIconOptions> created;
  bool fail_create = false;
  bool host = true;  // whether a tray host shows the icon

  Status create(TrayIconOptions options) override {
    std::lock_guard lock(mutex_);
    if (fail_create) return fail("no session bus");
    if (created) return fail("a tray icon exists already");
    created = std::move(options);
    return {};
  }
  bool exists(std::string_view id) override {
    std::lock_guard lock(mutex_);
    return created && created->id == id;
  }
  bool has_host(std::string_view id) override { return exists(id) && host; }
  // As a tray host starting or quitting: the tray reports it to the shell.
  void change_host(bool present) {
    std::function<void(bool)> report;
    {
      std::lock_guard lock(mutex_);
      host = present;
      if (created) report = created->on_host_changed;
    }
    if (report) report(present);
  }
  Status set_tooltip(std::string_view id, std::string_view tooltip) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      if (!created || created->id != id) return fail("no tray");
      tooltips_.emplace_back(tooltip);
      hook = std::exchange(during_next_tooltip_, nullptr);
    }
    if (hook) hook();
    return {};
  }
  Status set_title(std::string_view id, std::string_view title) override {
    std::lock_guard lock(mutex_);
    if (!created || created->id != id) return fail("no tray");
    titles_.emplace_back(title);
    return {};
  }
  // Runs `hook` inside the next tooltip call, as if another thread acted while the tray was busy.
  void during_next_tooltip(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    during_next_tooltip_ = std::move(hook);
  }
  // As if the tray host had gone.
  void remove() {
    std::lock_guard lock(mutex_);
    created.reset();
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
  std::function<void()> during_next_tooltip_;
  std::vector<std::string> tooltips_;
  std::vector<std::string> titles_;
};

// The counts shown on the launcher icon, in order.
class FakeLauncherBadge final : public LauncherBadge {
 public:
  Status show_count(std::int64_t count) override {
    std::lock_guard lock(mutex_);
    counts_.push_back(count);
    return {};
  }
  std::vector<std::int64_t> counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::int64_t> counts_;
};

// Start-up links a test sets, and the subscription the shell makes, which a test calls with batches.
class FakeDeepLinks final : public DeepLinks {
 public:
  Result<std::vector<url::Url>> at_start = std::vector<url::Url>{};
  DeepLinkHandler subscriber;
  int subscriptions = 0;

  Result<std::vector<url::Url>> start_up_links() override { return at_start; }
  void subscribe(DeepLinkHandler handler) override {
    ++subscriptions;
    subscriber = std::move(handler);
  }
  std::vector<std::vector<std::string>> launches;
  void take_launch_arguments(std::span<const std::string> arguments) override {
    launches.emplace_back(arguments.begin(), arguments.end());
  }
  // Each skipped link as "<link>: <error>".
  std::vector<std::string> skipped;
  void report_skipped(const url::Url& link, const Error& error) override {
    skipped.push_back(link.href() + ": " + error.message());
  }
};

class FakeEvents final : public EventSink {
 public:
  Status emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    if (failing_) return fail("the page is gone");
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
    arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return shown_.size() >= count; });
    return shown_;
  }

  // A notifier must outlive every holder whose alert worker uses it: these live until the program ends.
  static FakeNotifier& create() {
    static std::mutex mutex;
    static std::deque<FakeNotifier> all;
    std::lock_guard lock(mutex);
    return all.emplace_back();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<NativeNotification> shown_;
};

class MemoryStore final : public Store {
 public:
  std::optional<nlohmann::json> get(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string_view key, nlohmann::json value) override {
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
  }
  Status save() override {
    std::unique_lock lock(mutex_);
    // As a disk that takes its time: the save waits, without the store's lock, until it is let through.
    released_.wait(lock, [&] { return !held_; });
    if (fail_save) return fail("disk full");
    ++saves;
    if (auto it = values_.find("desktop"); it != values_.end()) saved_records_.push_back(it->second);
    return {};
  }
  // Saves from now on wait until `let_saves_through`.
  void hold_saves() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void let_saves_through() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  bool saves_held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  // The "desktop" record as each save wrote it, in order.
  std::vector<nlohmann::json> saved_records() const {
    std::lock_guard lock(mutex_);
    return saved_records_;
  }
  Status set_aside_as_damaged() override {
    std::lock_guard lock(mutex_);
    ++set_aside;
    return {};
  }
  bool fail_save = false;
  int saves = 0;
  int set_aside = 0;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::vector<nlohmann::json> saved_records_;
  std::map<std::string, nlohmann::json, std::less<>> values_;
};

class FakeLaunchAtLogin final : public LaunchAtLogin {
 public:
  bool enabled = false;
  bool fail_query = false;
  bool fail_switch = false;
  Result<bool> is_enabled() override {
    if (fail_query) return fail("autostart directory unreadable");
    return enabled;
  }
  Status enable() override { return change(true); }
  Status disable() override { return change(false); }

 private:
  Status change(bool on) {
    if (fail_switch) return fail("autostart entry could not be written");
    enabled = on;
    return {};
  }
};

class RecordingOpener final : public UrlOpener {
 public:
  std::vector<std::string> opened;
  bool fail_open = false;
  Status open(std::string_view url) override {
    if (fail_open) return fail("xdg-open could not be started");
    opened.emplace_back(url);
    return {};
  }
};

class OfflineUpdater final : public UpdaterService {
 public:
  Result<std::optional<AvailableUpdate>> check(std::string_view) override { return fail("offline"); }
  Result<std::string> download(const AvailableUpdate&) override { return fail("offline"); }
  Status verify(std::string_view, std::string_view) override { return fail("offline"); }
  Status install(std::string_view) override { return fail("offline"); }
  std::optional<std::string> package_source() override { return std::nullopt; }
  void stop() override {}
};

// An updater whose checks wait until `release()`, finding a newer release; it counts them.
class HeldUpdater final : public UpdaterService {
 public:
  std::atomic<int> checks{0};
  std::optional<std::string> source;  // the package manager's, when set

  Result<std::optional<AvailableUpdate>> check(std::string_view) override {
    ++checks;
    released_.wait();
    AvailableUpdate newer;
    newer.version = "9.9.9";
    return newer;
  }
  Result<std::string> download(const AvailableUpdate&) override { return fail("no archive"); }
  Status verify(std::string_view, std::string_view) override { return fail("no archive"); }
  Status install(std::string_view) override { return fail("no archive"); }
  std::optional<std::string> package_source() override { return source; }
  void stop() override {}

  void release() { release_.set_value(); }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

inline DesktopShellConfig test_shell_config() {
  return DesktopShellConfig{.remote_origin = "https://app.korvanta.test",
                            .dev_origin = "http://localhost:3000",
                            .control_center_dev_url = "http://127.0.0.1:1430",
                            .updater_endpoint = "https://releases.korvanta.test/desktop/latest.json",
                            .bundle_id = "cloud.korvanta.desktop",
                            .deep_link_scheme = "korvanta",
                            .bundle_targets = {"deb"}};
}

// The notifier and the updater a test points the ports at, which it may change until the shell is built.
class NotifierSlot final : public Notifier {
 public:
  explicit NotifierSlot(Notifier*& target) : target_(target) {}
  Status show(const NativeNotification& notification, std::stop_token stop) override {
    return target_->show(notification, stop);
  }

 private:
  Notifier*& target_;
};

class UpdaterSlot final : public UpdaterService {
 public:
  explicit UpdaterSlot(UpdaterService*& target) : target_(target) {}
  Result<std::optional<AvailableUpdate>> check(std::string_view endpoint) override {
    return target_->check(endpoint);
  }
  Result<std::string> download(const AvailableUpdate& update) override { return target_->download(update); }
  Status verify(std::string_view archive, std::string_view signature) override {
    return target_->verify(archive, signature);
  }
  std::optional<std::string> package_source() override { return target_->package_source(); }
  Status install(std::string_view archive) override { return target_->install(archive); }
  void stop() override { target_->stop(); }

 private:
  UpdaterService*& target_;
};

// The fakes behind every port, with the Control Center created, and the shell on them, built on first use
// around a holder over an empty in-memory store (or by `create_shell`, as `run` builds it). A test may
// change the fakes, the icon and the version until then. Converts to the shell, so the shell's functions
// take it as it is.
class FakeApp final : public RunLoop {
 public:
  FakeWindows windows_;
  FakeTray tray_;
  FakeLauncherBadge launcher_;
  FakeDeepLinks deep_links_;
  std::optional<Image> icon =
      Image{.width = 32, .height = 32, .rgba = std::vector<std::uint8_t>(32 * 32 * 4, 0x80)};
  FakeEvents events_;
  FakeLaunchAtLogin launch_at_login_;
  RecordingOpener opener_;
  OfflineUpdater offline_updater_;
  Notifier* alerts = &FakeNotifier::create();
  UpdaterService* updates = &offline_updater_;
  std::string running_version = "0.1.0";
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::vector<int> exit_requests;
  std::vector<std::string> activation_tokens;

  explicit FakeApp(const DesktopShellConfig& config = test_shell_config()) : config_(config) {
    windows_.add_control_center();
  }
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  Ports ports(Store& state_file) {
    return {.windows = windows_,
            .tray = tray_,
            .events = events_,
            .notifier = notifier_,
            .launch_at_login = launch_at_login_,
            .url_opener = opener_,
            .updater = updater_,
            .deep_links = deep_links_,
            .launcher_badge = launcher_,
            .store = state_file,
            .run_loop = *this};
  }
  ShellOptions options() const { return {.version = running_version, .tray_icon = icon}; }

  // Built on first use, once, though several threads of a test may ask at the same time.
  Shell& shell() {
    std::lock_guard lock(shell_mutex_);
    if (!shell_) {
      shell_ = std::make_unique<Shell>(
          ports(*store), options(),
          std::make_unique<DesktopShellState>(
              config_, *store,
              DesktopRuntimeState::create(config_.remote_origin, config_.dev_origin, running_version),
              std::nullopt));
    }
    return *shell_;
  }
  operator Shell&() { return shell(); }
  bool has_shell() const { return shell_ != nullptr; }

  // The shell as `run` builds it, over `state_file` (the in-memory store when none is given).
  Status create_shell(Store* state_file = nullptr) {
    auto created = Shell::create(ports(state_file ? *state_file : *store), config_, options());
    if (!created) return std::unexpected(created.error());
    std::lock_guard lock(shell_mutex_);
    shell_ = std::move(*created);
    return {};
  }

  DesktopShellState& holder() { return shell().holder(); }

  // Ends the shell as a quit does once the loop has ended: what its workers still hold runs first.
  void end_shell() {
    std::unique_ptr<Shell> ending;
    {
      std::lock_guard lock(shell_mutex_);
      ending = std::move(shell_);
    }
  }

  // Changes the current state the way a handler would, without applying it.
  template <class Change>
  void change_state(Change&& change) {
    (void)holder().update(std::forward<Change>(change));
  }

  FakeNotifier& fake_notifier() { return static_cast<FakeNotifier&>(*alerts); }

  // The state as the last broadcast carried it.
  nlohmann::json last_broadcast() {
    auto sent = events_.sent();
    return sent.empty() ? nlohmann::json() : nlohmann::json::parse(sent.back().second);
  }

  void request_exit(int code) override { exit_requests.push_back(code); }
  void use_activation_token(std::string_view token) override { activation_tokens.emplace_back(token); }
  // No thread is the loop's until a test names one: every apply then waits for its save.
  std::atomic<std::thread::id> loop_thread{};
  bool on_loop_thread() const override { return loop_thread.load() == std::this_thread::get_id(); }

 private:
  const DesktopShellConfig config_;
  NotifierSlot notifier_{alerts};
  UpdaterSlot updater_{updates};
  // Last, so it goes first: its workers use the fakes.
  std::mutex shell_mutex_;
  std::unique_ptr<Shell> shell_;
};

}  // namespace korvanta::fakes
