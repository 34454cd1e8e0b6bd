#include "app/run.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/config.hpp"
#include "platform/autostart/xdg_autostart.hpp"
#include "platform/notify/freedesktop_notifier.hpp"
#include "platform/opener/xdg_url_opener.hpp"
#include "platform/store/json_file_store.hpp"
#include "platform/updater/linux_updater.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/embedded_files.hpp"
#include "shell/commands.hpp"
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

  webview::Builder builder;
  // The services in their fixed order. Two are still to come: the single-instance service, which goes
  // first of all, and the deep-link service, between the notifier and launch at login.
  builder.service(std::make_shared<StoreService>(identifier));
  builder.service<UrlOpener>(std::make_shared<XdgUrlOpener>());
  builder.service<Notifier>(std::make_shared<FreedesktopNotifier>(product_name, identifier));
  // Starts this executable with "--minimized". Without a configuration directory nothing is registered,
  // and start-up then fails reading the launch-at-login state.
  if (auto autostart = XdgAutostart::for_this_executable(identifier, product_name)) {
    builder.service<LaunchAtLogin>(std::make_shared<XdgAutostart>(std::move(*autostart)));
  }
  builder.service<UpdaterService>(
      std::make_shared<LinuxUpdaterService>(LinuxUpdaterOptions::from_config(context->config())));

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

  auto code = app->run([](webview::Application& application, webview::RunEvent& event) {
    if (event.kind() == webview::RunEvent::Kind::ExitRequested && handle_exit_request(application)) {
      event.prevent_exit();
    }
  });
  if (!code) {
    print_failure("error while running Korvanta", code.error());
    return kStartFailure;
  }
  return *code;
}

}  // namespace korvanta
