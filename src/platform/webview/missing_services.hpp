// Stand-ins for the services an application was built without: each call fails saying so, instead of
// the shell meeting a null reference.
#pragma once

#include <string>

#include "shell/ports/app.hpp"

namespace korvanta::webview {

struct MissingNotifier final : Notifier {
  Status show(const NativeNotification&, std::stop_token) override {
    return fail("the notification service is not registered");
  }
};

// `missing()` returns a bare `std::unexpected`, which converts to `Result<bool>` as well as
// `Status`, so one message serves all three calls.
struct MissingLaunchAtLogin final : LaunchAtLogin {
  Result<bool> is_enabled() override { return missing(); }
  Status enable() override { return missing(); }
  Status disable() override { return missing(); }
  static std::unexpected<Error> missing() { return fail("the launch-at-login service is not registered"); }
};

struct MissingUrlOpener final : UrlOpener {
  Status open(std::string_view) override { return fail("the URL opener service is not registered"); }
};

struct MissingUpdater final : UpdaterService {
  // Returns nothing, so it cannot report the absent service; there is no work here to stop either.
  void stop() override {}
  Result<std::optional<AvailableUpdate>> check(std::string_view) override { return missing(); }
  Result<std::string> download(const AvailableUpdate&) override { return missing(); }
  Status verify(std::string_view, std::string_view) override { return missing(); }
  Status install(std::string_view) override { return missing(); }
  // The return type has no room for a reason, so the absence shows as an empty optional instead of
  // an error.
  std::optional<std::string> package_source() override { return std::nullopt; }
  static std::unexpected<Error> missing() { return fail("the updater service is not registered"); }
};

// Without a tray service there is no tray.
struct NoTray final : Tray {
  Status create(TrayIconOptions) override { return fail("the tray service is not registered"); }
  // Follows from `create` always failing: no id can name an icon.
  bool exists(std::string_view) override { return false; }
  bool has_host(std::string_view) override { return false; }
  Status set_tooltip(std::string_view id, std::string_view) override { return missing(id); }
  Status set_title(std::string_view id, std::string_view) override { return missing(id); }
  // Blames the id, not the service: for id `main` the error reads: tray icon "main" not found.
  static std::unexpected<Error> missing(std::string_view id) {
    return fail("tray icon \"" + std::string(id) + "\" not found");
  }
};

// No launcher icon to show a count on: nothing to do.
struct NoLauncherBadge final : LauncherBadge {
  Status show_count(std::int64_t) override { return {}; }
};

struct MissingDeepLinks final : DeepLinks {
  void take_launch_arguments(std::span<const std::string>) override {}
  // An error rather than an empty list, which would read as a start without links.
  Result<std::vector<url::Url>> start_up_links() override {
    return fail("the deep-link service is not registered");
  }
  // The handler is dropped and never called.
  void subscribe(DeepLinkHandler) override {}
  void report_skipped(const url::Url&, const Error&) override {}
};

}  // namespace korvanta::webview
