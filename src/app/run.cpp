#include "app/run.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/config.hpp"
#include "platform/autostart/xdg_autostart.hpp"
#include "platform/deep_link/launch_deep_links.hpp"
#include "platform/notify/freedesktop_notifier.hpp"
#include "platform/opener/xdg_url_opener.hpp"
#include "platform/single_instance/dbus_single_instance.hpp"
#include "platform/store/json_file_store.hpp"
#include "platform/tray/status_notifier_tray.hpp"
#include "platform/updater/linux_updater.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/embedded_files.hpp"
#include "shell/commands.hpp"
#include "shell/deep_links.hpp"
#include "shell/startup.hpp"
#include "shell/windows.hpp"

namespace korvanta {
namespace {

constexpr int kStartFailure = 101;

// The persistent store service: opens state files in the application's data directory by name and keeps
// each open for the life of the process.
class StoreService {
 public:
  explicit StoreService(std::string identifier) : identifier_(std::move(identifier)) {}

  Result<std::shared_ptr<Store>> open(std::string_view file_name) {
    std::lock_guard lock(mutex_);
    if (auto it = open_.find(file_name); it != open_.end()) return it->second;
    auto store = open_user_store(identifier_, file_name);
    if (!store) return store;
    open_.emplace(std::string(file_name), *store);
    return store;
  }

 private:
  std::string identifier_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Store>, std::less<>> open_;
};

void print_failure(const char* what, const Error& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.chain().c_str());
}

std::string working_directory() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

}  // namespace

int run(std::span<const char* const> args) {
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

  const std::vector<std::string> arguments(args.begin(), args.end());
  auto deep_links =
      std::make_shared<LaunchDeepLinks>(context->config().deep_link_schemes,
                                        std::vector<std::string>{std::string(kMinimizedArgument)}, arguments);

  // The single-instance service, before every other: a later launch hands its arguments over and ends
  // here. The running instance's deep-link service takes the links among them; `handle_second_instance`
  // brings a window forward once the application exists.
  std::atomic<webview::Application*> running{nullptr};
  auto single_instance = DbusSingleInstance::claim(identifier, SecondLaunch{arguments, working_directory()},
                                                   [&running, deep_links](const SecondLaunch& launch) {
                                                     deep_links->take_launch_arguments(launch.arguments);
                                                     if (webview::Application* app = running.load())
                                                       handle_second_instance(*app);
                                                   });
  if (!single_instance) {
    std::fprintf(stderr, "single instance unavailable (%s): this launch runs as an instance of its own\n",
                 single_instance.error().chain().c_str());
  } else if ((*single_instance)->role() == DbusSingleInstance::Role::HandedOver) {
    return 0;
  }

  webview::Builder builder;
  // The services in their fixed order, the single-instance service above being the first.
  builder.service(std::make_shared<StoreService>(identifier));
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
  // The toolkit's tray, which the setup hook creates the icon with.
  builder.service<Tray>(std::make_shared<StatusNotifierTray>());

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
  builder.commands(desktop_command_names(),
                   [&background](webview::Application& application, webview::CommandCall call,
                                 webview::CommandReply reply) {
                     dispatch_desktop_command(
                         application, call.command, call.args,
                         [reply = std::move(reply)](Result<std::string> answer) {
                           if (!answer) return reply(std::unexpected(std::move(answer.error())));
                           reply(nlohmann::ordered_json::parse(*answer));
                         },
                         background);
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
