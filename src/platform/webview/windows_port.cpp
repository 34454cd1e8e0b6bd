// The application's window facade: the shell's `Windows` port and the further window operations of
// `Application`, callable from any thread. Each runs on the main thread, on the window the registry finds.
#include "core/url/url.hpp"
#include "platform/webview/application_impl.hpp"
#include "platform/webview/engine/local_scheme.hpp"
#include "platform/webview/window/window_operations.hpp"

namespace korvanta::webview {
namespace {

// Runs `operation` on window `label` from any thread.
Result<nlohmann::ordered_json> perform_on(Application::Impl& toolkit, std::string_view label,
                                          WindowOperation operation) {
  // Lookup and operation share one trip to the main thread, so the window pointer never leaves it.
  // The lambda captures by reference, which relies on on_main returning only once it has run. An
  // unknown label gives the error from require, and nothing is performed.
  return toolkit.on_main([&]() -> Result<nlohmann::ordered_json> {
    auto window = toolkit.windows.require(label);
    if (!window) return std::unexpected(window.error());
    return perform(**window, operation);
  });
}

// For actions, whose answer is a JSON null: that value is dropped and only success or the error is
// passed on.
Status act_on(Application::Impl& toolkit, std::string_view label, WindowOperation operation) {
  auto done = perform_on(toolkit, label, operation);
  if (!done) return std::unexpected(done.error());
  return {};
}

// `T` must fit what the operation's table entry answers, such as bool for IsVisible or std::string
// for Title; get throws on a JSON value of another type. The conversion works on the returned
// value, outside the main-thread call.
template <class T>
Result<T> query(Application::Impl& toolkit, std::string_view label, WindowOperation operation) {
  auto value = perform_on(toolkit, label, operation);
  if (!value) return std::unexpected(value.error());
  return value->get<T>();
}

class WindowsPort final : public Windows {
 public:
  explicit WindowsPort(Application::Impl& toolkit) : toolkit_(toolkit) {}

  bool exists(std::string_view label) override {
    // Only the outcome of the comparison is handed back, not the pointer, which another thread
    // could not use.
    return toolkit_.on_main([&] { return toolkit_.windows.find(label) != nullptr; });
  }
  std::vector<std::string> labels() override {
    return toolkit_.on_main([&] { return toolkit_.windows.labels(); });
  }
  // True when the window was made, false when the label was taken already; a failed creation is an
  // error, not false. The check and the creation sit in one main-thread call, so two threads
  // asking for the same label don't both find it free.
  Result<bool> create_if_absent(const WebViewWindowOptions& options) override {
    return toolkit_.on_main([&]() -> Result<bool> {
      if (toolkit_.windows.find(options.label) != nullptr) return false;
      if (auto created = toolkit_.create_window(options); !created) return std::unexpected(created.error());
      return true;
    });
  }
  Status navigate(std::string_view label, std::string_view url) override {
    return toolkit_.on_main([&]() -> Status {
      auto window = toolkit_.windows.require(label);
      if (!window) return std::unexpected(window.error());
      const std::string target = page_address(toolkit_.context->config, url);
      // Parsed before load_page, so a bad address leaves the window on its present page. The
      // message quotes the address as the caller gave it, while the parse is of the one
      // page_address made from it.
      if (auto parsed = url::parse(target); !parsed) {
        return fail("invalid URL \"" + std::string(url) + "\"", parsed.error());
      }
      load_page(**window, target);
      return {};
    });
  }
  Status show(std::string_view label) override { return act_on(toolkit_, label, WindowOperation::Show); }
  Status unminimize(std::string_view label) override {
    return act_on(toolkit_, label, WindowOperation::Unminimize);
  }
  Status focus(std::string_view label) override { return act_on(toolkit_, label, WindowOperation::Focus); }
  Status hide(std::string_view label) override { return act_on(toolkit_, label, WindowOperation::Hide); }
  Status minimize(std::string_view label) override {
    return act_on(toolkit_, label, WindowOperation::Minimize);
  }
  Result<bool> is_visible(std::string_view label) override {
    return query<bool>(toolkit_, label, WindowOperation::IsVisible);
  }
  // Both names are copied into strings that `start` can keep, since the caller's views need not
  // outlive this call.
  void prepare_when_idle(std::string_view label, std::string_view after) override {
    toolkit_.on_main([&] { toolkit_.preparation.start(toolkit_, std::string(label), std::string(after)); });
  }
  // Handlers add up: a new one goes after those already there. For an unknown label the handler is
  // dropped without a report, as the method returns nothing.
  void on_close_requested(std::string_view label, std::function<bool()> handler) override {
    toolkit_.on_main([&] {
      if (auto* window = toolkit_.windows.find(label)) window->close_handlers.push_back(std::move(handler));
    });
  }

 private:
  Application::Impl& toolkit_;
};

}  // namespace

std::unique_ptr<Windows> make_windows_port(Application::Impl& toolkit) {
  return std::make_unique<WindowsPort>(toolkit);
}

// The port must have been made before the first call, as the pointer is dereferenced unchecked.
Windows& Application::windows() { return *impl_->windows_port; }

Result<bool> Application::is_visible(std::string_view label) { return windows().is_visible(label); }
Result<bool> Application::is_maximized(std::string_view label) {
  return query<bool>(*impl_, label, WindowOperation::IsMaximized);
}
Result<bool> Application::is_minimized(std::string_view label) {
  return query<bool>(*impl_, label, WindowOperation::IsMinimized);
}
Result<std::string> Application::title(std::string_view label) {
  return query<std::string>(*impl_, label, WindowOperation::Title);
}
Result<std::string> Application::current_url(std::string_view label) {
  return query<std::string>(*impl_, label, WindowOperation::CurrentUrl);
}
Status Application::minimize(std::string_view label) { return windows().minimize(label); }
// The direction is chosen when the operation runs on the main thread, from the window's state
// then: a maximised window is restored, any other is maximised.
Status Application::toggle_maximize(std::string_view label) {
  return act_on(*impl_, label, WindowOperation::ToggleMaximize);
}
// Success means the request was run, not that the window is gone: a close handler may cancel it,
// and the table entry discards what request_close returned. Use the port's `exists` to learn
// whether the label is still registered.
Status Application::close(std::string_view label) { return act_on(*impl_, label, WindowOperation::Close); }

}  // namespace korvanta::webview
