#include "app/run.hpp"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/command_line.hpp"
#include "app/doctor.hpp"
#include "core/config.hpp"
#include "platform/autostart/xdg_autostart.hpp"
#include "platform/deep_link/launch_deep_links.hpp"
#include "platform/desktop_integration/desktop_integration.hpp"
#include "platform/launcher/unity_launcher_entry.hpp"
#include "platform/notify/freedesktop_notifier.hpp"
#include "platform/opener/xdg_url_opener.hpp"
#include "platform/single_instance/dbus_single_instance.hpp"
#include "platform/store/store_service.hpp"
#include "platform/store/stored_window_memory.hpp"
#include "platform/tray/status_notifier_tray.hpp"
#include "platform/updater/installation.hpp"
#include "platform/updater/linux_updater.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/embedded_files.hpp"
#include "platform/xdg/base_directories.hpp"
#include "shell/apply.hpp"
#include "shell/commands.hpp"
#include "shell/deep_links.hpp"
#include "shell/startup.hpp"
#include "shell/state.hpp"
#include "shell/windows.hpp"

namespace korvanta {
namespace {

constexpr int kStartFailure = 101;
constexpr const char* kProgramName = "korvanta-desktop";

void print_failure(const char* what, const Error& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.chain().c_str());
}

// --integrate and --remove-integration: the user's desktop entry, icons and link handler for the bundle
// this executable lives in.
int change_integration(CommandLineAction action, const AppConfig& config) {
  auto data_home = xdg_data_home();
  if (!data_home) {
    print_failure("cannot find the user's data directory", data_home.error());
    return 1;
  }
  if (action == CommandLineAction::RemoveIntegration) {
    if (auto removed = remove_integration(*data_home, config.identifier); !removed) {
      print_failure("failed to remove the desktop integration", removed.error());
      return 1;
    }
    std::printf("Removed %s from the desktop of this user.\n", config.product_name.c_str());
    return 0;
  }
  const auto executable = running_executable();
  const auto bundle = bundle_of_executable(executable, std::nullopt);
  if (!bundle) {
    std::fprintf(stderr,
                 "--integrate works from an unpacked bundle (a directory holding bin/ and %s); %s is not in "
                 "one. Packages from the package manager are integrated already.\n",
                 kBundleMarker, executable.c_str());
    return 1;
  }
  if (auto done = integrate_bundle(*bundle, executable, *data_home, config.identifier); !done) {
    print_failure("failed to integrate the bundle", done.error());
    return 1;
  }
  std::printf("Added %s from %s to the desktop of this user.\n", config.product_name.c_str(),
              bundle->c_str());
  return 0;
}

// The flags that do one thing instead of starting the shell; nothing when the shell should run.
std::optional<int> run_command_line_action(std::span<const char* const> args) {
  const auto action = command_line_action(args);
  if (action == CommandLineAction::Run) return std::nullopt;
  auto parsed = parse_app_config(embedded::config_document());
  if (!parsed) {
    print_failure("failed to load desktop shell config", parsed.error());
    return kStartFailure;
  }
  const AppConfig& config = *parsed;
  switch (action) {
    case CommandLineAction::PrintVersion:
      std::printf("%s %s\n", kProgramName, config.version.c_str());
      return 0;
    case CommandLineAction::PrintHelp: {
      std::fputs(help_text(kProgramName, config.product_name, primary_deep_link_scheme(config)).c_str(),
                 stdout);
      return 0;
    }
    case CommandLineAction::Doctor: {
      const auto checks = examine_desktop(config, webview::engine_versions());
      std::fputs(doctor_table(checks).c_str(), stdout);
      return doctor_exit_status(checks);
    }
    default:
      return change_integration(action, config);
  }
}

std::string working_directory() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

// The token the desktop gave this launch for taking the focus (Wayland, then X11), or empty.
std::string activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (auto value = process_environment(name); value && !value->empty()) return *value;
  }
  return {};
}

}  // namespace

int run(std::span<const char* const> args) {
  if (auto status = run_command_line_action(args)) return *status;
  const std::string_view document = embedded::config_document();
  auto config = parse_desktop_shell_config(document);
  if (!config) {
    print_failure("failed to load desktop shell config", config.error());
    return kStartFailure;
  }
  const LaunchMode mode = launch_mode_from_env(args);

  // Our context is plain data parsed once, with no deep recursion, so it is built right here rather than
  // on a thread of its own with a larger stack.
  auto context = webview::Context::load(document);
  if (!context) {
    print_failure("failed to build the application context", context.error());
    return kStartFailure;
  }
  const std::string identifier = context->config().identifier;
  const std::string product_name = context->config().product_name;
  // The windows' class (X11 WM_CLASS, Wayland app id) is the identifier, the name of the desktop entry,
  // so desktops match our windows to the entry and its icon. Set before the toolkit starts.
  g_set_prgname(identifier.c_str());

  const std::vector<std::string> arguments(args.begin(), args.end());
  auto deep_links =
      std::make_shared<LaunchDeepLinks>(context->config().deep_link_schemes,
                                        std::vector<std::string>{std::string(kMinimizedArgument)}, arguments);

  // The single-instance service, before every other: a later launch hands its arguments over and ends
  // here. The shell handles it once the application exists; before that, only its links are kept, for the
  // shell's subscription.
  std::atomic<webview::Application*> running{nullptr};
  const SecondLaunch this_launch{arguments, working_directory(), activation_token()};
  auto single_instance =
      DbusSingleInstance::claim(identifier, this_launch, [&running, deep_links](const SecondLaunch& launch) {
        if (webview::Application* app = running.load()) return handle_second_launch(*app, launch);
        deep_links->take_launch_arguments(launch.arguments);
      });
  if (!single_instance) {
    std::fprintf(stderr, "single instance unavailable (%s): this launch runs as an instance of its own\n",
                 single_instance.error().chain().c_str());
  } else if ((*single_instance)->role() == DbusSingleInstance::Role::HandedOver) {
    return 0;
  }

  webview::Builder builder;
  // The services in their fixed order, the single-instance service above being the first.
  auto store_service = std::make_shared<StoreService>(identifier);
  builder.service(store_service);
  builder.service<UrlOpener>(std::make_shared<XdgUrlOpener>());
  builder.service<Notifier>(std::make_shared<FreedesktopNotifier>(product_name, identifier));
  // The scheme is registered by the installed desktop entry, not at run time.
  builder.service<DeepLinks>(deep_links);
  // Starts this executable with "--minimized". Without a configuration directory nothing is registered,
  // and start-up then fails reading the launch-at-login state.
  if (auto autostart = XdgAutostart::for_this_executable(identifier, product_name)) {
    builder.service<LaunchAtLogin>(std::make_shared<XdgAutostart>(std::move(*autostart)));
  }
  builder.service<UpdaterService>(
      std::make_shared<LinuxUpdaterService>(LinuxUpdaterOptions::from_config(context->config())));
  // The toolkit's tray, which the setup hook creates the icon with, and the count on the launcher icon,
  // which the apply path sets beside the tray's.
  builder.service<Tray>(std::make_shared<StatusNotifierTray>());
  auto launcher = std::make_shared<UnityLauncherEntry>(identifier + ".desktop");
  builder.service<LauncherBadge>(launcher);
  // After the services of the shell: where the windows were, and their zoom, in the state file beside
  // the shell's record.
  builder.service<webview::WindowMemory>(
      std::make_shared<StoredWindowMemory>([store_service]() -> Result<std::shared_ptr<Store>> {
        return store_service->open(kDesktopStoreFile);
      }));

  builder.setup([config = std::move(*config), mode](webview::Application& app) -> Status {
    const SetupServices services{
        .open_store = [&app](std::string_view file_name) -> Result<std::shared_ptr<Store>> {
          StoreService* stores = app.service<StoreService>();
          if (stores == nullptr) return fail("the store service is not registered");
          return stores->open(file_name);
        },
        .manage_state = [&app](std::shared_ptr<DesktopShellState> state) { app.manage(std::move(state)); },
    };
    return run_setup_hook(app, config, mode, services);
  });

  // Declared after the application, so destroyed before it: the destructor waits for update commands
  // still running, which use the application.
  std::unique_ptr<webview::Application> app;
  BackgroundTasks background;
  builder.commands(desktop_command_names(), [&background](webview::Application& application,
                                                          webview::CommandCall call, CommandReply reply) {
    dispatch_desktop_command(application, call.command, call.args, std::move(reply), background);
  });

  auto built = builder.build(std::move(*context));
  if (!built) {
    print_failure("error while running Korvanta", built.error());
    return kStartFailure;
  }
  app = std::move(*built);
  running = app.get();

  auto code = app->run([](webview::Application& application, webview::RunEvent& event) {
    if (event.kind() == webview::RunEvent::Kind::ExitRequested && handle_exit_request(application)) {
      event.prevent_exit();
    }
    if (event.kind() == webview::RunEvent::Kind::TerminationRequested) quit_desktop(application);
  });
  // The threads that call into the application end while it still exists; it no longer runs anything
  // for them, so they finish at once.
  running = nullptr;
  (void)launcher->clear();
  if (single_instance) (*single_instance)->stop();
  deep_links->stop();
  // Update work still running ends promptly now: its transfers are cut off and nothing new begins, so the
  // background tasks below are joined in a bounded time (an install that has begun runs to its end).
  app->updater().stop();
  if (!code) {
    print_failure("error while running Korvanta", code.error());
    return kStartFailure;
  }
  return *code;
}

}  // namespace korvanta
