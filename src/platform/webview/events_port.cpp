// The shell's events port and the facade's event calls: each hands over to the bridge. `emit` and
// `emit_to` may be called from any thread; `listen` and `unlisten` run on the main thread and wait for it.
#include "platform/webview/application_impl.hpp"

namespace korvanta::webview {
namespace {

class EventsPort final : public EventSink {
 public:
  explicit EventsPort(Bridge& bridge) : bridge_(bridge) {}

  Status emit(std::string_view event, std::string_view json_payload) override {
    return bridge_.emit(event, json_payload, std::nullopt);
  }

 private:
  Bridge& bridge_;
};

}  // namespace

std::unique_ptr<EventSink> make_events_port(Application::Impl& toolkit) {
  return std::make_unique<EventsPort>(toolkit.bridge);
}

std::uint64_t Application::listen(std::string event, EventListener listener) {
  return impl_->on_main([&] { return impl_->bridge.listen(std::move(event), std::move(listener)); });
}

void Application::unlisten(std::uint64_t id) {
  impl_->on_main([&] { impl_->bridge.unlisten(id); });
}

Status Application::emit_to(std::string_view label, std::string_view event, std::string_view json_payload) {
  return impl_->bridge.emit(event, json_payload, std::string(label));
}

EventSink& Application::events() { return *impl_->events_port; }

}  // namespace korvanta::webview
