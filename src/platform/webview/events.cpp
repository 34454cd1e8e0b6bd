// Events: to the pages that listen (through their injected script) and to in-process listeners.
#include "platform/webview/application_impl.hpp"
#include "platform/webview/bridge.hpp"

namespace korvanta::webview {
namespace {

class EventsPort final : public EventSink {
 public:
  explicit EventsPort(Application::Impl& app) : app_(app) {}

  Status emit(std::string_view event, std::string_view json_payload) override {
    return emit_event(app_, event, json_payload, std::nullopt);
  }

 private:
  Application::Impl& app_;
};

}  // namespace

std::unique_ptr<EventSink> make_events_port(Application::Impl& app) {
  return std::make_unique<EventsPort>(app);
}

Status emit_event(Application::Impl& app, std::string_view event, std::string_view json_payload,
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
      app.post([&app, event = std::string(event), payload = std::move(payload), target = std::move(target)] {
        app.deliver(event, payload, target, !target);
      });
  if (!posted) return fail("the application has stopped");
  return {};
}

void Application::Impl::deliver(std::string_view event, const nlohmann::ordered_json& payload,
                                std::optional<std::string_view> target, bool in_process) {
  std::optional<std::string> script;
  for (auto& [label, window] : windows) {
    if (target && label != *target) continue;
    const auto it = window->listens.find(event);
    if (it == window->listens.end() || it->second.empty()) continue;
    if (!script) script = event_dispatch_script(event, payload);
    webkit_web_view_evaluate_javascript(window->view, script->c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  if (!in_process) return;
  // Posted even on the main thread: the emitter may hold a lock that a listener takes (the shell's apply
  // path emits under its publish lock, and a listener may apply state).
  post([this, event = std::string(event), payload] {
    std::vector<EventListener> matching;
    // Copied first: a listener may add or remove listeners.
    for (const auto& [id, entry] : listeners) {
      if (entry.event == event) matching.push_back(entry.listener);
    }
    for (const auto& listener : matching) listener(event, payload);
  });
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
  return emit_event(*impl_, event, json_payload, std::string(label));
}

EventSink& Application::events() { return *impl_->events_port; }

}  // namespace korvanta::webview
