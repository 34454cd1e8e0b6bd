// The window registry (window_registry.hpp): owned by the application facade; main thread only.
#include "platform/webview/window/window_registry.hpp"

namespace korvanta::webview {

// The reference is taken before the pointer moves into the map, so it still names the window
// afterwards. The label must be free: emplace does not replace an entry.
WebWindow& WindowRegistry::add(std::unique_ptr<WebWindow> window) {
  WebWindow& added = *window;
  windows_.emplace(added.label, std::move(window));
  return added;
}

WebWindow* WindowRegistry::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// The map is keyed by label, so this scans the windows. Pass a real view: a window not yet shown
// or navigated has a null one, which a null `view` would match.
WebWindow* WindowRegistry::find(WebKitWebView* view) const {
  for (const auto& [label, window] : windows_) {
    if (window->view == view) return window.get();
  }
  return nullptr;
}

Result<WebWindow*> WindowRegistry::require(std::string_view label) const {
  if (auto* window = find(label)) return window;
  return fail("window \"" + std::string(label) + "\" not found");
}

bool WindowRegistry::remove(WebWindow& window) {
  const auto it = windows_.find(window.label);
  // Comparing addresses keeps a window from removing another one registered under the same label.
  if (it == windows_.end() || it->second.get() != &window) return false;
  windows_.erase(it);  // frees `window`
  return true;
}

std::vector<std::string> WindowRegistry::labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

}  // namespace korvanta::webview
