// The tray icon service (platform/tray): one icon with a menu, found again by its identifier. Threads are
// given below.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace korvanta {

// A picture as straight-alpha RGBA bytes, row by row, four bytes a pixel.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// A menu item that reports `id` when chosen.
struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};
struct TrayMenuSeparator {};
using TrayMenuEntry = std::variant<TrayMenuItem, TrayMenuSeparator>;

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

// What the pointer did on the icon.
struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState button_state = MouseButtonState::Up;
};

struct TrayIconOptions {
  std::string id;
  Image icon;  // shown in full colour
  std::vector<TrayMenuEntry> menu;
  std::string tooltip;
  // Whether a primary click opens the menu instead of being reported as a click.
  bool menu_on_primary_click = false;
  // Both run on the main thread, one event at a time.
  std::function<void(std::string_view item_id)> on_menu_item;
  std::function<void(const TrayEvent&)> on_event;
  // Runs on the main thread each time a tray host starts or stops being there to show the icon.
  std::function<void(bool has_host)> on_host_changed;
};

// Creation runs on the main thread; the other operations may be called from any thread. The service
// keeps a created icon until the process ends.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual Status create(TrayIconOptions options) = 0;
  virtual bool exists(std::string_view id) = 0;
  // Whether a tray host is there to show icon `id`. Known from creation on; false for an unknown icon.
  virtual bool has_host(std::string_view id) = 0;
  virtual Status set_tooltip(std::string_view id, std::string_view tooltip) = 0;
  virtual Status set_title(std::string_view id, std::string_view title) = 0;
};

}  // namespace korvanta
