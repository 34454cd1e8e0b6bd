// The application facade (application.hpp): built and run by `run` on the main thread; its window
// operations and `emit` come from any thread and run on the main thread.
#include "platform/webview/application.hpp"

#include <EGL/egl.h>
#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "core/external_url.hpp"
#include "platform/webview/application_impl.hpp"
#include "platform/webview/engine/local_scheme.hpp"
#include "platform/webview/engine/startup_trace.hpp"
#include "platform/webview/window/parts/error_page.hpp"
#include "platform/webview/window/parts/foreign_page_bar.hpp"
#include "platform/webview/window/parts/page_tools.hpp"
#include "platform/webview/window/parts/remembered_place.hpp"

namespace korvanta::webview {

std::string engine_versions() {
  const auto version = [](unsigned major, unsigned minor, unsigned micro) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
  };
  return "WebKitGTK " +
         version(webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()) +
         ", GTK " + version(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version());
}

// ---- Builder ---------------------------------------------------------------------------------------

Builder& Builder::url_opener(std::shared_ptr<UrlOpener> opener) {
  url_opener_ = std::move(opener);
  return *this;
}

Builder& Builder::window_memory(std::shared_ptr<WindowMemory> memory) {
  window_memory_ = std::move(memory);
  return *this;
}

Builder& Builder::first_web_view(SandboxProbe probe) {
  first_view_probe_.emplace(std::move(probe));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::commands(CommandHandler handler) {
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

// Where pages paint without compositing (no GPU), the shell's own process draws nothing with GL, yet two
// libraries would set it up there, each loading the system's GL driver (with no GPU, Mesa's software
// rasterizer and LLVM):
// - GTK, as it starts, probes GLX on X11 for GL widgets and composited web content. It starts without GL.
// - WebKit sets EGL up at its first settings object, or at its first web process's start, only to learn
//   which GL buffers it can share with web processes: none, here. That costs 80–120 ms of the main thread
//   and about 20 MiB of the process tree. EGL's dispatch library reads its list of vendor libraries once,
//   on first use, so it is read here while the list names none: EGL in this process then answers at once
//   that there is no display. Web processes, started later without the setting, set theirs up as before
//   (canvas and WebGL are drawn there).
// Only these first uses see the settings: programs started later do not inherit them. A GDK_GL or an EGL
// vendor list of the user's is left as it is, and so is GL in this process then.
void read_egl_vendors_without_any() {
  if (g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES") != nullptr ||
      g_getenv("__EGL_VENDOR_LIBRARY_DIRS") != nullptr) {
    return;
  }
  g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "", TRUE);
  eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

bool start_toolkit() {
  const bool without_gl = Engine::paints_without_compositing() && g_getenv("GDK_GL") == nullptr;
  if (!without_gl) return gtk_init_check(nullptr, nullptr);
  read_egl_vendors_without_any();
  g_setenv("GDK_GL", "disable", TRUE);
  const bool started = gtk_init_check(nullptr, nullptr);
  g_unsetenv("GDK_GL");
  return started;
}

}  // namespace

Result<std::unique_ptr<Application>> Builder::build(Context context) {
  if (!context.data_) return fail("the application context was not loaded");
  if (auto ok = check_identifier(context.config().identifier); !ok) return std::unexpected(ok.error());
  if (!start_toolkit()) return fail("failed to initialise GTK (is there a display?)");

  auto impl = std::make_unique<Application::Impl>(std::move(context.data_));
  impl->url_opener = std::move(url_opener_);
  impl->window_memory_ = std::move(window_memory_);
  impl->setup = std::move(setup_);
  impl->command_handler = std::move(command_handler_);

  set_default_window_icon(impl->context->window_icon_png);

  auto app = std::unique_ptr<Application>(new Application(std::move(impl)));
  startup_trace("toolkit");
  if (first_view_probe_) {
    app->prepare_first_web_view(std::move(*first_view_probe_));
    first_view_probe_.reset();
  }
  return app;
}

// ---- Application -----------------------------------------------------------------------------------

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->self = this;
  if (impl_->command_handler) {
    impl_->bridge.commands(
        [this](std::string window, std::string command, nlohmann::json args, CommandReply reply) {
          impl_->command_handler(*this, CommandCall{std::move(window), std::move(command), std::move(args)},
                                 std::move(reply));
        });
  }
  impl_->windows_port = make_windows_port(*impl_);
  impl_->events_port = make_events_port(*impl_);
}

Application::~Application() = default;

Application::Impl::Impl(std::shared_ptr<const ContextData> data)
    : context(std::move(data)),
      assets(context->page_files),
      engine_(context->config.identifier, assets, *this),
      bridge(context->config, context->access, engine_.dispatcher(), windows) {}

Application::Impl::~Impl() {
  engine_.dispatcher().stop();
  while (!windows.empty()) destroy_window(*windows.all().begin()->second);
  if (loop != nullptr) g_main_loop_unref(loop);
}

Status Application::Impl::create_window(const WebViewWindowOptions& options) {
  auto made = make_window(*this, options);
  if (!made) return std::unexpected(made.error());
  WebWindow& window = windows.add(std::move(*made));
  // Before it is shown: where it was. The hosted application's windows get what a browser gives its pages,
  // and an error page when their page cannot load; the Control Center's page is ours, built in, and never
  // fails to load.
  auto& place = window.add_part<RememberedPlace>(window_memory());
  if (!meant_for_local_page(window)) {
    const auto& error_page = window.add_part<ErrorPage>();
    window.add_part<PageTools>(place);
    window.add_part<ForeignPageBar>(error_page);
  }
  open_window(window, options);
  if (!meant_for_local_page(window)) startup_trace("window");
  return {};
}

bool Application::Impl::admits_page(std::string_view label, std::string_view uri) const {
  return context->access.admits_page(
      {.window = label, .local = is_local_page(context->config, uri), .url = uri});
}

void Application::Impl::open_externally(std::string_view uri) {
  const auto checked = external_url(uri);
  if (!checked) return;
  if (auto* opener = url_opener.get()) std::ignore = opener->open(*checked);
}

WindowMemory* Application::Impl::window_memory() { return window_memory_.get(); }

void Application::Impl::window_destroyed(WebWindow& window) {
  release_web_view(window);
  if (!windows.remove(window)) return;  // frees `window`
  if (windows.empty() && !exiting && loop != nullptr) {
    // The last window closed: an exit request without a code, once this close has finished.
    post([this] {
      if (windows.empty()) exit_requested(std::nullopt);
    });
  }
}

bool Application::Impl::may_read_local_page(WebKitWebView* view) {
  const WebWindow* window = windows.find(view);
  return window != nullptr && meant_for_local_page(*window);
}

GtkWindow* Application::Impl::window_of(WebKitWebView* view) {
  WebWindow* window = windows.find(view);
  return window != nullptr ? window->gtk_window : nullptr;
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
  Impl& toolkit = *impl_;
  if (!toolkit.on_main_thread()) return fail("the application must run on the thread that built it");
  if (toolkit.ran) return fail("the application has already run");
  toolkit.ran = true;
  toolkit.run_handler = std::move(handler);

  const auto finish = [&] {
    toolkit.preparation.cancel();
    while (!toolkit.windows.empty()) destroy_window(*toolkit.windows.all().begin()->second);
    // Whoever still waits for the main thread gets its answer ("not found") rather than hanging.
    toolkit.engine_.dispatcher().stop();
  };

  for (const auto& definition : toolkit.context->config.windows) {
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
    if (auto ok = toolkit.create_window(options); !ok) {
      finish();
      return fail("failed to create the window \"" + definition.label + "\"", ok.error());
    }
  }

  toolkit.loop = g_main_loop_new(nullptr, FALSE);
  // The setup hook runs once the loop is ready, as the loop's first work.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Application*>(data);
        Impl& impl = *self->impl_;
        if (impl.setup) {
          auto ok = impl.setup(*self);
          startup_trace("setup");  // the tray and the first windows made
          if (!ok) {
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
  // A termination signal reaches the handler on the main thread instead of ending the process on the
  // spot, so that it can take the same way out as a quit from the menu.
  std::vector<guint> signal_sources;
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
    signal_sources.push_back(g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Application*>(data);
          RunEvent termination(RunEvent::Kind::TerminationRequested, std::nullopt);
          if (self->impl_->run_handler) self->impl_->run_handler(*self, termination);
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  g_main_loop_run(toolkit.loop);
  for (const guint source : signal_sources) g_source_remove(source);

  if (toolkit.setup_error) {
    finish();
    return fail("the setup hook failed", *toolkit.setup_error);
  }
  RunEvent exit(RunEvent::Kind::Exit, toolkit.exit_code);
  if (toolkit.run_handler) toolkit.run_handler(*this, exit);
  finish();
  return toolkit.exit_code;
}

void Application::prepare_first_web_view(SandboxProbe probe) {
  impl_->engine_.prepare_view(std::move(probe));
}

const AppConfig& Application::config() const { return impl_->context->config; }
const std::string& Application::name() const { return impl_->context->config.product_name; }
const std::string& Application::identifier() const { return impl_->context->config.identifier; }

std::optional<Image> Application::default_window_icon() {
  return window_icon_image(impl_->context->window_icon_png);
}

void Application::request_exit(int code) {
  Impl& toolkit = *impl_;
  toolkit.post([&toolkit, code] { toolkit.exit_requested(code); });
}

bool Application::on_loop_thread() const { return impl_->on_main_thread(); }

}  // namespace korvanta::webview
