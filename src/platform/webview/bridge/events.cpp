// Events through the bridge: to the pages that listen (through their injected script) and to in-process
// listeners. `emit` is called from any thread (the shell's events port, the facade's `emit_to`); the rest
// runs on the main thread.
#include "platform/webview/bridge/bridge.hpp"
#include "platform/webview/bridge/wire.hpp"

namespace korvanta::webview {

Status Bridge::emit(std::string_view event, std::string_view json_payload,
                    std::optional<std::string> target) {
  if (!valid_event_name(event)) return fail("invalid event name \"" + std::string(event) + "\"");
  // Parsed only to check it; the keys keep the order the sender wrote them in.
  auto payload = nlohmann::ordered_json::parse(json_payload, nullptr, false);
  if (payload.is_discarded()) return fail("the payload of event " + std::string(event) + " is not JSON");
  // Written here, on the sender's thread: the main thread has enough to do while a page floods it.
  std::string script = event_dispatch_script(event, payload);
  if (dispatcher_.on_main_thread()) {
    deliver(event, payload, script, target, !target);
    return {};
  }
  // Never wait for the main thread here: callers emit while the main thread may be waiting for them.
  const bool posted = dispatcher_.post(
      [this, event = std::string(event), payload = std::move(payload), script = std::move(script),
       target = std::move(target)] { deliver(event, payload, script, target, !target); });
  if (!posted) return fail("the application has stopped");
  return {};
}

void Bridge::deliver(std::string_view event, const nlohmann::ordered_json& payload, const std::string& script,
                     std::optional<std::string_view> target, bool in_process) {
  for (const auto& [label, window] : windows_.all()) {
    if (target && label != *target) continue;
    const auto it = window->listens.find(event);
    if (it == window->listens.end() || it->second.empty()) continue;
    webkit_web_view_evaluate_javascript(window->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  if (!in_process) return;
  // Posted even on the main thread: the emitter may hold a lock that a listener takes (the shell's apply
  // path emits under its publish lock, and a listener may apply state).
  dispatcher_.post([this, event = std::string(event), payload] {
    std::vector<Listener> matching;
    // Copied first: a listener may add or remove listeners.
    for (const auto& [id, entry] : listeners_) {
      if (entry.event == event) matching.push_back(entry.listener);
    }
    for (const auto& listener : matching) listener(event, payload);
  });
}

std::uint64_t Bridge::listen(std::string event, Listener listener) {
  const auto id = next_listener_++;
  listeners_.emplace(id, InProcessListener{std::move(event), std::move(listener)});
  return id;
}

void Bridge::unlisten(std::uint64_t id) { listeners_.erase(id); }

}  // namespace korvanta::webview
