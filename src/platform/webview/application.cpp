#include "platform/webview/application.hpp"

#include <algorithm>

#include "core/json_strict.hpp"
#include "platform/webview/application_impl.hpp"
#include "platform/webview/bridge.hpp"
#include "platform/webview/embedded_files.hpp"

namespace korvanta::webview {
namespace {

// Services that were not registered answer with an error instead of leaving a null reference.
struct MissingNotifier final : Notifier {
  Status show(const NativeNotification&) override {
    return fail("the notification service is not registered");
  }
};
struct MissingLaunchAtLogin final : LaunchAtLogin {
  Result<bool> is_enabled() override { return fail("the launch-at-login service is not registered"); }
  Status enable() override { return fail("the launch-at-login service is not registered"); }
  Status disable() override { return fail("the launch-at-login service is not registered"); }
};
struct MissingUrlOpener final : UrlOpener {
  Status open(std::string_view) override { return fail("the URL opener service is not registered"); }
};
struct MissingUpdater final : UpdaterService {
  Result<std::optional<AvailableUpdate>> check(std::string_view) override { return missing(); }
  Result<std::string> download(const AvailableUpdate&) override { return missing(); }
  Status verify(std::string_view, std::string_view) override { return missing(); }
  Status install(std::string_view) override { return missing(); }
  static std::unexpected<Error> missing() { return fail("the updater service is not registered"); }
};

// The tray arrives with its own service; until then there is none.
struct NoTray final : Tray {
  bool exists(std::string_view) override { return false; }
  Status set_tooltip(std::string_view id, std::string_view) override { return missing(id); }
  Status set_title(std::string_view id, std::string_view) override { return missing(id); }
  static std::unexpected<Error> missing(std::string_view id) {
    return fail("tray icon \"" + std::string(id) + "\" not found");
  }
};

class WindowsFacade final : public Windows {
 public:
  explicit WindowsFacade(Application::Impl& app) : app_(app) {}

  bool exists(std::string_view label) override {
    return app_.on_main([&] { return app_.find(label) != nullptr; });
  }
  std::vector<std::string> labels() override {
    return app_.on_main([&] {
      std::vector<std::string> labels;
      for (const auto& [label, window] : app_.windows) labels.push_back(label);
      return labels;
    });
  }
  Status create(const WebViewWindowOptions& options) override {
    return app_.on_main([&] { return app_.create_window(options); });
  }
  Status navigate(std::string_view label, std::string_view url) override {
    return app_.on_main([&]() -> Status {
      auto window = app_.require(label);
      if (!window) return std::unexpected(window.error());
      const std::string target = !url.empty() && url.front() == '/' ? app_.local_url(url) : std::string(url);
      if (auto parsed = url::parse(target); !parsed) {
        return fail("invalid URL \"" + std::string(url) + "\"", parsed.error());
      }
      webkit_web_view_load_uri((*window)->view, target.c_str());
      return {};
    });
  }
  Status show(std::string_view label) override {
    return with_window(label, [](WebWindow& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
  }
  Status unminimize(std::string_view label) override {
    return with_window(label, [](WebWindow& w) { gtk_window_deiconify(w.window); });
  }
  Status focus(std::string_view label) override {
    return with_window(label, [](WebWindow& w) {
      gtk_window_present(w.window);
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
  }
  Status hide(std::string_view label) override {
    return with_window(label, [](WebWindow& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
  }
  void on_close_requested(std::string_view label, std::function<bool()> handler) override {
    app_.on_main([&] {
      if (auto* window = app_.find(label)) window->close_handlers.push_back(std::move(handler));
    });
  }

  template <class F>
  Status with_window(std::string_view label, F action) {
    return app_.on_main([&]() -> Status {
      auto window = app_.require(label);
      if (!window) return std::unexpected(window.error());
      action(**window);
      return {};
    });
  }

 private:
  Application::Impl& app_;
};

class EventsFacade final : public EventSink {
 public:
  explicit EventsFacade(Application::Impl& app) : app_(app) {}

  Status emit(std::string_view event, std::string_view json_payload) override {
    return emit_event(app_, event, json_payload, std::nullopt);
  }

  static Status emit_event(Application::Impl& app, std::string_view event, std::string_view json_payload,
                           std::optional<std::string> target) {
    if (!valid_event_name(event)) return fail("invalid event name \"" + std::string(event) + "\"");
    // Parsed only to check it; the keys keep the order the sender wrote them in.
    auto payload = nlohmann::ordered_json::parse(json_payload, nullptr, false);
    if (payload.is_discarded()) return fail("the payload of event " + std::string(event) + " is not JSON");
    if (app.on_main_thread()) {
      app.deliver(event, payload, target, !target);
      return {};
    }
    // Never wait for the main thread here: callers emit while the main thread may be waiting for them.
    const bool posted =
        app.post([&app, event = std::string(event), payload = std::move(payload),
                  target = std::move(target)] { app.deliver(event, payload, target, !target); });
    if (!posted) return fail("the application has stopped");
    return {};
  }

 private:
  Application::Impl& app_;
};

}  // namespace

// ---- Context ---------------------------------------------------------------------------------------

Result<Context> Context::load(std::string_view config_document) {
  auto config = parse_app_config(config_document);
  if (!config) return std::unexpected(config.error());
  auto access = AccessControl::load({
      .commands = embedded::permissions_commands(),
      .default_set = embedded::permissions_default_set(),
      .core = embedded::permissions_core(),
      .grants = {embedded::control_center_grant(), embedded::main_app_grant()},
  });
  if (!access) return fail("failed to load the permissions", access.error());
  const auto files = embedded::control_center_files();
  if (!Assets(files).has_index()) return fail("the embedded Control Center page has no index.html");
  auto data = std::make_shared<ContextData>(ContextData{
      .config = std::move(*config),
      .access = std::move(*access),
      .page_files = files,
      .window_icon_png = embedded::window_icon_png(),
  });
  return Context(std::move(data));
}

const AppConfig& Context::config() const { return data_->config; }

// ---- Builder ---------------------------------------------------------------------------------------

void Builder::add_service(std::type_index type, std::shared_ptr<void> instance, LifecycleService* lifecycle) {
  const auto it = std::ranges::find(services_, type, &Service::type);
  if (it != services_.end()) {
    it->instance = std::move(instance);
    it->lifecycle = lifecycle;
    return;
  }
  services_.push_back({type, std::move(instance), lifecycle});
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::commands(std::vector<std::string> names, CommandHandler handler) {
  command_names_ = std::move(names);
  command_handler_ = std::move(handler);
  return *this;
}

namespace {

// The identifier names the application's data directories, so it must be one plain path component.
Status check_identifier(std::string_view identifier) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos || identifier.find('\0') != std::string_view::npos) {
    return fail("the application identifier \"" + std::string(identifier) +
                "\" cannot name a data directory");
  }
  return {};
}

void set_default_icon(std::string_view png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

}  // namespace

Result<std::unique_ptr<Application>> Builder::build(Context context) {
  if (!context.data_) return fail("the application context was not loaded");
  if (auto ok = check_identifier(context.config().identifier); !ok) return std::unexpected(ok.error());
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK (is there a display?)");

  auto impl = std::make_unique<Application::Impl>();
  impl->context = std::move(context.data_);
  impl->assets = Assets(impl->context->page_files);
  impl->services = std::move(services_);
  impl->setup = std::move(setup_);
  impl->command_names = {command_names_.begin(), command_names_.end()};
  impl->command_handler = std::move(command_handler_);

  // The hosted application's session (cookies, local storage) is kept across restarts under the XDG
  // data and cache directories of the identifier.
  const std::string& id = impl->context->config.identifier;
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), "webview", nullptr);
  gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
  g_mkdir_with_parents(data_dir, 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_free(cache_dir);
  g_free(data_dir);
  impl->web_context = webkit_web_context_new_with_website_data_manager(data);
  apply_network_settings(impl->web_context, data);
  g_object_unref(data);
  impl->register_local_scheme();
  set_default_icon(impl->context->window_icon_png);

  auto app = std::unique_ptr<Application>(new Application(std::move(impl)));
  return app;
}

// ---- Application -----------------------------------------------------------------------------------

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->self = this;
  impl_->windows_facade = std::make_unique<WindowsFacade>(*impl_);
  impl_->tray_facade = std::make_unique<NoTray>();
  impl_->events_facade = std::make_unique<EventsFacade>(*impl_);
  impl_->missing_notifier = std::make_unique<MissingNotifier>();
  impl_->missing_launch_at_login = std::make_unique<MissingLaunchAtLogin>();
  impl_->missing_url_opener = std::make_unique<MissingUrlOpener>();
  impl_->missing_updater = std::make_unique<MissingUpdater>();
}

Application::~Application() = default;

Application::Impl::~Impl() {
  dispatcher.stop();
  while (!windows.empty()) destroy_window(windows.begin()->first);
  if (web_context != nullptr) g_object_unref(web_context);
  if (loop != nullptr) g_main_loop_unref(loop);
}

void Application::Impl::exit_requested(std::optional<int> code) {
  if (exiting || loop == nullptr) return;
  RunEvent event(RunEvent::Kind::ExitRequested, code);
  if (run_handler) run_handler(*self, event);
  if (event.exit_prevented()) return;
  exiting = true;
  exit_code = code.value_or(0);
  g_main_loop_quit(loop);
}

Result<int> Application::run(RunEventHandler handler) {
  Impl& app = *impl_;
  if (!app.on_main_thread()) return fail("the application must run on the thread that built it");
  if (app.ran) return fail("the application has already run");
  app.ran = true;
  app.run_handler = std::move(handler);

  std::vector<LifecycleService*> started;
  const auto stop_services = [&] {
    for (auto it = started.rbegin(); it != started.rend(); ++it) (*it)->stop(*this);
  };
  const auto finish = [&] {
    while (!app.windows.empty()) app.destroy_window(app.windows.begin()->first);
    stop_services();
    // Whoever still waits for the main thread gets its answer ("not found") rather than hanging.
    app.dispatcher.stop();
  };

  for (const auto& service : app.services) {
    if (service.lifecycle == nullptr) continue;
    if (auto ok = service.lifecycle->start(*this); !ok) {
      finish();
      return fail("failed to start a platform service", ok.error());
    }
    started.push_back(service.lifecycle);
    if (app.end_start_up_code) {
      finish();
      return *app.end_start_up_code;
    }
  }

  for (const auto& definition : app.context->config.windows) {
    WebViewWindowOptions options{
        .label = definition.label,
        .title = definition.title,
        .url = definition.url,
        .width = definition.width,
        .height = definition.height,
        .min_width = definition.min_width,
        .min_height = definition.min_height,
        .center = definition.center,
        .resizable = definition.resizable,
        .visible = definition.visible,
        .focused = definition.focus,
    };
    if (auto ok = app.create_window(options); !ok) {
      finish();
      return fail("failed to create the window \"" + definition.label + "\"", ok.error());
    }
  }

  app.loop = g_main_loop_new(nullptr, FALSE);
  // The setup hook runs once the loop is ready, as the loop's first work.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Application*>(data);
        Impl& impl = *self->impl_;
        if (impl.setup) {
          if (auto ok = impl.setup(*self); !ok) {
            impl.setup_error = ok.error();
            impl.exiting = true;
            g_main_loop_quit(impl.loop);
            return G_SOURCE_REMOVE;
          }
        }
        RunEvent ready(RunEvent::Kind::Ready, std::nullopt);
        if (impl.run_handler) impl.run_handler(*self, ready);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(app.loop);

  if (app.setup_error) {
    finish();
    return fail("the setup hook failed", *app.setup_error);
  }
  RunEvent exit(RunEvent::Kind::Exit, app.exit_code);
  if (app.run_handler) app.run_handler(*this, exit);
  finish();
  return app.exit_code;
}

const AppConfig& Application::config() const { return impl_->context->config; }
const std::string& Application::name() const { return impl_->context->config.product_name; }
const std::string& Application::identifier() const { return impl_->context->config.identifier; }

void* Application::find_service(std::type_index type) const {
  const auto it = std::ranges::find(impl_->services, type, &Builder::Service::type);
  return it == impl_->services.end() ? nullptr : it->instance.get();
}

void Application::manage(std::shared_ptr<DesktopShellState> state) {
  std::lock_guard lock(impl_->state_mutex);
  impl_->state = std::move(state);
}

DesktopShellState* Application::state() {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->state.get();
}

std::uint64_t Application::listen(std::string event, EventListener listener) {
  return impl_->on_main([&] {
    const auto id = impl_->next_listener++;
    impl_->listeners.emplace(id, Impl::InProcessListener{std::move(event), std::move(listener)});
    return id;
  });
}

void Application::unlisten(std::uint64_t id) {
  impl_->on_main([&] { impl_->listeners.erase(id); });
}

Status Application::emit_to(std::string_view label, std::string_view event, std::string_view json_payload) {
  return EventsFacade::emit_event(*impl_, event, json_payload, std::string(label));
}

void Application::end_start_up(int code) { impl_->end_start_up_code = code; }

namespace {

template <class T, class F>
Result<T> query(Application::Impl& app, std::string_view label, F read) {
  return app.on_main([&]() -> Result<T> {
    auto window = app.require(label);
    if (!window) return std::unexpected(window.error());
    if constexpr (std::is_void_v<T>) {
      read(**window);
      return {};
    } else {
      return read(**window);
    }
  });
}

}  // namespace

Result<bool> Application::is_visible(std::string_view label) {
  return query<bool>(*impl_, label,
                     [](WebWindow& w) { return gtk_widget_get_visible(GTK_WIDGET(w.window)) != 0; });
}

Result<bool> Application::is_maximized(std::string_view label) {
  return query<bool>(*impl_, label, [](WebWindow& w) { return gtk_window_is_maximized(w.window) != 0; });
}

Result<bool> Application::is_minimized(std::string_view label) {
  return query<bool>(*impl_, label, [](WebWindow& w) { return w.minimized; });
}

Result<std::string> Application::title(std::string_view label) {
  return query<std::string>(*impl_, label, [](WebWindow& w) {
    const char* title = gtk_window_get_title(w.window);
    return std::string(title != nullptr ? title : "");
  });
}

Result<std::string> Application::current_url(std::string_view label) {
  return query<std::string>(*impl_, label, [](WebWindow& w) {
    const char* uri = webkit_web_view_get_uri(w.view);
    return std::string(uri != nullptr ? uri : "");
  });
}

Status Application::minimize(std::string_view label) {
  return query<void>(*impl_, label, [](WebWindow& w) { gtk_window_iconify(w.window); });
}

Status Application::toggle_maximize(std::string_view label) {
  return query<void>(*impl_, label, [](WebWindow& w) {
    if (gtk_window_is_maximized(w.window)) {
      gtk_window_unmaximize(w.window);
    } else {
      gtk_window_maximize(w.window);
    }
  });
}

Status Application::close(std::string_view label) {
  return query<void>(*impl_, label, [this](WebWindow& w) { impl_->request_close(w); });
}

Windows& Application::windows() { return *impl_->windows_facade; }
Tray& Application::tray() { return *impl_->tray_facade; }
EventSink& Application::events() { return *impl_->events_facade; }

Notifier& Application::notifier() {
  auto* service = this->service<Notifier>();
  return service != nullptr ? *service : *impl_->missing_notifier;
}

LaunchAtLogin& Application::launch_at_login() {
  auto* service = this->service<LaunchAtLogin>();
  return service != nullptr ? *service : *impl_->missing_launch_at_login;
}

UrlOpener& Application::url_opener() {
  auto* service = this->service<UrlOpener>();
  return service != nullptr ? *service : *impl_->missing_url_opener;
}

UpdaterService& Application::updater() {
  auto* service = this->service<UpdaterService>();
  return service != nullptr ? *service : *impl_->missing_updater;
}

std::string Application::version() { return impl_->context->config.version; }

void Application::request_exit(int code) {
  Impl& app = *impl_;
  app.post([&app, code] { app.exit_requested(code); });
}

}  // namespace korvanta::webview
