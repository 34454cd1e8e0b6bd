// The windows' memory (stored_window_memory.hpp): called by the toolkit's windows on the main thread.
#include "platform/store/stored_window_memory.hpp"

#include <cmath>

namespace korvanta {
namespace {

using nlohmann::json;

// Far beyond any screen: a value outside it is damage, not a place.
constexpr int kCoordinateLimit = 100000;

// Takes a member only when it is stored as a JSON integer inside low..high, both ends included.
// The type check runs before the conversion, so 80 passes, while 80.0, "80" and a missing member
// give nullopt. The range is tested on the 64-bit value, before the cast to int could cut it down.
std::optional<int> int_member(const json& object, const char* key, int low, int high) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<std::int64_t>();
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

// Callers hold mutex_, which guards opened_ and store_. The pointer is borrowed from store_ and is
// null when the store could not be opened.
Store* StoredWindowMemory::store() {
  if (!opened_) {
    // Set before the attempt, so a failed open is not repeated: later calls find store_ empty, and
    // windows go unremembered.
    opened_ = true;
    if (auto opened = open_store_()) store_ = std::move(*opened);
  }
  return store_.get();
}

webview::RememberedWindow StoredWindowMemory::recall(std::string_view label) {
  std::lock_guard lock(mutex_);
  webview::RememberedWindow remembered;
  Store* kept = store();
  if (kept == nullptr) return remembered;
  const auto windows = kept->get(kWindowsStoreKey);
  if (!windows || !windows->is_object()) return remembered;
  const auto entry = windows->find(label);
  if (entry == windows->end() || !entry->is_object()) return remembered;
  const auto x = int_member(*entry, "x", -kCoordinateLimit, kCoordinateLimit);
  const auto y = int_member(*entry, "y", -kCoordinateLimit, kCoordinateLimit);
  const auto width = int_member(*entry, "width", 1, kCoordinateLimit);
  const auto height = int_member(*entry, "height", 1, kCoordinateLimit);
  const auto maximized = entry->find("maximized");
  // A placement is taken whole or not at all: a width of 0 drops the position too, while a valid
  // zoom in the same entry is still returned.
  if (x && y && width && height && maximized != entry->end() && maximized->is_boolean()) {
    remembered.placement = webview::WindowPlacement{*x, *y, *width, *height, maximized->get<bool>()};
  }
  if (const auto zoom = entry->find("zoom"); zoom != entry->end() && zoom->is_number()) {
    const double value = zoom->get<double>();
    if (std::isfinite(value) && value >= 0.25 && value <= 5.0) remembered.zoom = value;
  }
  return remembered;
}

void StoredWindowMemory::remember(std::string_view label, const webview::RememberedWindow& window) {
  std::lock_guard lock(mutex_);
  Store* kept = store();
  if (kept == nullptr) return;
  // The store replaces whole keys, so the other windows' entries are read, kept and written back
  // with this one. The lock stops two calls on this object from losing each other's entry.
  auto windows = kept->get(kWindowsStoreKey).value_or(json::object());
  if (!windows.is_object()) windows = json::object();
  // Built afresh, so a placement or zoom missing from the argument also disappears from the stored
  // entry.
  json entry = json::object();
  if (window.placement) {
    const auto& p = *window.placement;
    entry = {{"x", p.x}, {"y", p.y}, {"width", p.width}, {"height", p.height}, {"maximized", p.maximized}};
  }
  if (window.zoom) entry["zoom"] = *window.zoom;
  windows[std::string(label)] = std::move(entry);
  kept->set(kWindowsStoreKey, std::move(windows));
}

}  // namespace korvanta
