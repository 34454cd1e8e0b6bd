// The process entry (run.hpp): called by `main` on the main thread.
#include "app/run.hpp"

#include <glib.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/command_line_actions.hpp"
#include "core/config.hpp"
#include "platform/autostart/xdg_autostart.hpp"
#include "platform/deep_link/launch_deep_links.hpp"
#include "platform/launcher/unity_launcher_entry.hpp"
#include "platform/notify/freedesktop_notifier.hpp"
#include "platform/opener/xdg_url_opener.hpp"
#include "platform/single_instance/dbus_single_instance.hpp"
#include "platform/store/store_service.hpp"
#include "platform/tray/status_notifier_tray.hpp"
#include "platform/updater/linux_updater.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/engine/embedded_files.hpp"
#include "platform/webview/engine/startup_trace.hpp"
#include "shell/commands.hpp"
#include "shell/deep_links.hpp"
#include "shell/shell.hpp"
#include "shell/startup.hpp"
#include "shell/windows.hpp"

namespace korvanta {
namespace {

// Says why the start failed on standard error, and gives the exit code for it.
int start_failed(const char* what, const Error& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.chain().c_str());
  return 101;
}

int failed_while_running(const Error& error) { return start_failed("error while running Korvanta", error); }

}  // namespace

int run(std::span<const char* const> args) {
  if (auto status = run_command_line_action(args)) return *status;
  const std::string_view document = embedded::config_document();
  auto config = parse_desktop_shell_config(document);
  if (!config) return start_failed("failed to load desktop shell config", config.error());
  const LaunchMode mode = launch_mode_from_arguments(args);

  // Our context is plain data parsed once, with no deep recursion, so it is built right here rather than
  // on a thread of its own with a larger stack.
  auto context = webview::Context::load(document);
  if (!context) return start_failed("failed to build the application context", context.error());
  webview::startup_trace("context");
  const AppConfig& app_config = context->config();
  const std::string identifier = app_config.identifier;
  const std::string product_name = app_config.product_name;
  // The windows' class (X11 WM_CLASS, Wayland app id) is the identifier, the name of the desktop entry,
  // so desktops match our windows to the entry and its icon. Set before the toolkit starts.
  g_set_prgname(identifier.c_str());

  const std::vector<std::string> arguments(args.begin(), args.end());
  // The scheme is registered by the installed desktop entry, not at run time.
  LaunchDeepLinks deep_links(app_config.deep_link_schemes,
                             std::vector<std::string>{std::string(kMinimizedArgument)}, arguments);

  // The single-instance service, before every other: a later launch hands its arguments over and ends
  // here. Later launches go to the shell once it exists.
  SecondLaunchHandoff second_launches(deep_links);
  auto single_instance = DbusSingleInstance::claim_for_this_launch(
      identifier, arguments, [&second_launches](const SecondLaunch& launch) { second_launches(launch); });
  if (!single_instance) {
    std::fprintf(stderr, "single instance unavailable (%s): this launch runs as an instance of its own\n",
                 single_instance.error().chain().c_str());
  } else if ((*single_instance)->role() == DbusSingleInstance::Role::HandedOver) {
    return 0;
  }
  webview::startup_trace("single_instance");

  webview::Builder builder;
  // A Normal start shows a page at once. The sandbox's probe runs beside the services and the toolkit's
  // start, and the web process starts with the toolkit, before the tray and the windows are made. A
  // Minimized start may show none for hours: it probes and starts one when it does.
  if (mode == LaunchMode::Normal) builder.first_web_view(webview::SandboxProbe::start());

  // The services in their fixed order, the single-instance service above being the first.
  StoreService stores(identifier);
  auto store = stores.open(kDesktopStoreFile);
  if (!store) return failed_while_running(store.error());
  auto url_opener = std::make_shared<XdgUrlOpener>();
  FreedesktopNotifier notifier(product_name, identifier);
  // Starts this executable with "--minimized"; without a configuration directory the shell cannot start.
  auto autostart = XdgAutostart::for_this_executable(identifier, product_name);
  if (!autostart) return failed_while_running(Error(std::string(kAutostartUnreadable), autostart.error()));
  LinuxUpdaterService updater(LinuxUpdaterOptions::from_config(app_config));
  StatusNotifierTray tray;
  UnityLauncherEntry launcher(identifier + ".desktop");
  webview::startup_trace("services");

  builder.url_opener(url_opener);
  // Where the windows were, and their zoom, in the state file beside the shell's record.
  builder.window_memory(stores.window_memory(kDesktopStoreFile));
  // The shell exists before the loop runs, so before the setup hook and any page call.
  std::unique_ptr<webview::Application> app;
  std::unique_ptr<Shell> shell;
  builder.setup([&shell, mode](webview::Application&) { return run_setup_hook(*shell, mode); });
  builder.commands([&shell](webview::Application&, webview::CommandCall call, CommandReply reply) {
    dispatch_desktop_command(*shell, call.command, call.args, std::move(reply));
  });
  auto built = builder.build(std::move(*context));
  if (!built) return failed_while_running(built.error());
  app = std::move(*built);

  const Ports ports{.windows = app->windows(),
                    .tray = tray,
                    .events = app->events(),
                    .notifier = notifier,
                    .launch_at_login = *autostart,
                    .url_opener = *url_opener,
                    .updater = updater,
                    .deep_links = deep_links,
                    .launcher_badge = launcher,
                    .store = **store,
                    .run_loop = *app};
  auto created = Shell::create(ports, std::move(*config),
                               {.version = app->config().version, .tray_icon = app->default_window_icon()});
  if (!created) return failed_while_running(created.error());
  shell = std::move(*created);
  second_launches.attach(*shell);

  auto code = app->run([&shell](webview::Application&, webview::RunEvent& event) {
    if (event.kind() == webview::RunEvent::Kind::ExitRequested && hide_instead_of_exiting(*shell)) {
      event.prevent_exit();
    }
    if (event.kind() == webview::RunEvent::Kind::TerminationRequested) quit_desktop(*shell);
  });
  // The threads that call into the shell end while it still exists; nothing runs for them any more, so
  // they finish at once.
  second_launches.detach();
  if (single_instance) (*single_instance)->stop();
  deep_links.stop();
  // Update work still running ends promptly now: its transfers are cut off and nothing new begins, so the
  // shell's workers are joined in a bounded time (an install that has begun runs to its end).
  updater.stop();
  if (!code) return failed_while_running(code.error());
  return *code;
}

}  // namespace korvanta
