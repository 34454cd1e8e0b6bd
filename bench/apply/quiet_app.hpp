// What the apply benchmarks share: ports that cost nothing, and a busy but ordinary state.
#pragma once

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/ports/ports.hpp"
#include "shell/state.hpp"

namespace korvanta::bench {

// Ports whose tray, pages and alerts cost nothing, so the figure is the apply path's own.
class QuietPorts final : public RunLoop,
                         Windows,
                         Tray,
                         EventSink,
                         Notifier,
                         LaunchAtLogin,
                         UrlOpener,
                         UpdaterService,
                         DeepLinks,
                         LauncherBadge {
 public:
  // One object stands in for every port except the store, which the caller picks: a real file for
  // the timed benchmark, an in-memory one for the instruction count. Both fixtures declare this
  // object and the store ahead of the shell, so the shell is destroyed first.
  Ports ports(Store& store) {
    return {.windows = *this,
            .tray = *this,
            .events = *this,
            .notifier = *this,
            .launch_at_login = *this,
            .url_opener = *this,
            .updater = *this,
            .deep_links = *this,
            .launcher_badge = *this,
            .store = store,
            .run_loop = *this};
  }
  void request_exit(int) override {}
  void use_activation_token(std::string_view) override {}
  bool on_loop_thread() const override { return false; }  // each apply waits for its save

  bool exists(std::string_view) override { return true; }
  std::vector<std::string> labels() override { return {}; }
  // False inside a successful result, not an error: it agrees with exists(), which reports every
  // window as already there.
  Result<bool> create_if_absent(const WebViewWindowOptions&) override { return false; }
  Status navigate(std::string_view, std::string_view) override { return {}; }
  Status show(std::string_view) override { return {}; }
  Status unminimize(std::string_view) override { return {}; }
  Status focus(std::string_view) override { return {}; }
  Status hide(std::string_view) override { return {}; }
  Status minimize(std::string_view) override { return {}; }
  Result<bool> is_visible(std::string_view) override { return true; }
  void prepare_when_idle(std::string_view, std::string_view) override {}
  // The handler is dropped, so no close request ever reaches it.
  void on_close_requested(std::string_view, std::function<bool()>) override {}
  Status create(TrayIconOptions) override { return {}; }
  bool has_host(std::string_view) override { return true; }
  // DoNotOptimize makes the compiler treat the text as used, so the work of building it can't be
  // dropped from the figure.
  Status set_tooltip(std::string_view, std::string_view text) override {
    benchmark::DoNotOptimize(text.data());
    return {};
  }
  Status set_title(std::string_view, std::string_view text) override {
    benchmark::DoNotOptimize(text.data());
    return {};
  }
  Status show_count(std::int64_t count) override {
    benchmark::DoNotOptimize(count);
    return {};
  }
  // As with the tooltip, the payload counts as used, so its serialisation stays in the measurement
  // although nobody receives it.
  Status emit(std::string_view, std::string_view payload) override {
    benchmark::DoNotOptimize(payload.data());
    return {};
  }
  Status show(const NativeNotification&, std::stop_token) override { return {}; }
  // Stays false even after enable(), because these ports keep no state between calls.
  Result<bool> is_enabled() override { return false; }
  Status enable() override { return {}; }
  Status disable() override { return {}; }
  Status open(std::string_view) override { return {}; }
  // A successful check that finds nothing, as opposed to a failed one.
  Result<std::optional<AvailableUpdate>> check(std::string_view) override { return std::nullopt; }
  Result<std::string> download(const AvailableUpdate&) override { return std::string(); }
  Status verify(std::string_view, std::string_view) override { return {}; }
  Status install(std::string_view) override { return {}; }
  std::optional<std::string> package_source() override { return std::nullopt; }
  void stop() override {}
  Result<std::vector<url::Url>> start_up_links() override { return std::vector<url::Url>{}; }
  void subscribe(DeepLinkHandler) override {}
  void report_skipped(const url::Url&, const Error&) override {}
  void take_launch_arguments(std::span<const std::string>) override {}
};

// A busy but ordinary state: eight notifications (the first unread one already alerted) and a full
// queue of twenty deep links.
inline void fill(DesktopRuntimeState& s) {
  // Clearing first makes the result independent of what the state held: filling twice still leaves
  // eight entries, not sixteen.
  s.recent_notifications.clear();
  for (int i = 0; i < 8; ++i) {
    // Only entry 0 gets false from i > 0, which makes it the single unread one. The last field
    // cycles through 0, 1, 2, so entry 7 gets 1 and the time 1700000007.
    s.recent_notifications.push_back(
        {"notification-" + std::to_string(i), "Instance i-0" + std::to_string(i) + " restarted",
         "The instance was restarted after a failed health check in eu-west-2.",
         "/dashboard/instances/i-0" + std::to_string(i), 1700000000 + i, i > 0, "instance", i % 3});
  }
  s.pending_deep_links.clear();
  for (int i = 0; i < 20; ++i) {
    // The index follows a fixed "i-0", so the links run from i-00 to i-019 and all twenty differ.
    s.pending_deep_links.push_back("korvanta://dashboard/instances/i-0" + std::to_string(i) + "?tab=logs");
  }
  // Matches the one unread entry above. The apply benchmarks then overwrite it with ++n % 9,
  // giving 1 to 8, then 0, so consecutive applies carry different counts.
  s.unread_count = 1;
  s.critical_alert_count = 0;
}

}  // namespace korvanta::bench
