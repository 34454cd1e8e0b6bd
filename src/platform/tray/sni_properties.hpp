// What a StatusNotifierItem tells a tray host, built without a bus: the item's properties as D-Bus
// values and its icon in the protocol's pixel format.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ports/tray.hpp"

namespace korvanta::sni {

inline constexpr std::string_view kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr std::string_view kItemPath = "/StatusNotifierItem";
inline constexpr std::string_view kMenuPath = "/MenuBar";
inline constexpr std::string_view kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view kWatcherPath = "/StatusNotifierWatcher";

// The introspection data of the item interface, with the label extension that hosts show beside the icon.
extern const char* const kItemIntrospection;

// Straight-alpha RGBA turned into ARGB32 in network byte order (A, R, G, B for each pixel).
std::vector<std::uint8_t> argb32_network_order(const Image& image);

// Everything the item's properties are made of.
struct ItemState {
  std::string id;
  std::string title;
  std::string tooltip;
  bool item_is_menu = false;
  Image icon;
};

// The value of property `name` of the item, floating; null for a property the item does not have.
GVariant* item_property(const ItemState& state, std::string_view name);

}  // namespace korvanta::sni
