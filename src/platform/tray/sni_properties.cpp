// The tray item's properties (sni_properties.hpp): built by the tray service on the main thread and by its
// setters on any thread; --doctor takes the watcher's names. Pure; any thread.
#include "platform/tray/sni_properties.hpp"

namespace korvanta::sni {

// The tray parses this once and registers its first interface, so the item's interface must stay
// first. Each property declared here needs a branch in item_property that returns a value of
// exactly the declared type; a name without one is answered with an unknown-property error. Signal
// names and arguments must likewise match what the tray's setters emit.
const char* const kItemIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="XAyatanaSecondaryActivate"><arg name="timestamp" type="u" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

namespace {

// Gives an array of one (width, height, bytes) entry, or an empty array when the image has no
// usable pixels. The result is floating, so whoever receives it takes ownership.
GVariant* pixmaps(const Image& image) {
  GVariantBuilder builder;
  // The full type is given up front because an array that ends up empty has no element to infer it
  // from.
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  const auto bytes = argb32_network_order(image);
  if (!bytes.empty()) {
    // GLib copies the bytes here, so the local vector may go away when the function returns.
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height, data);
  }
  return g_variant_builder_end(&builder);
}

// With no children to look at, GLib needs the element type spelled out.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// Returns an empty vector for an image without positive dimensions or whose buffer is not exactly
// four bytes per pixel; a 2 by 2 image needs 16 bytes.
std::vector<std::uint8_t> argb32_network_order(const Image& image) {
  if (image.width <= 0 || image.height <= 0) return {};
  // Widened before multiplying, so large dimensions do not overflow int. The sign check above must
  // come first, since a negative value would turn into a huge size.
  const auto pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  if (image.rgba.size() != pixels * 4) return {};
  std::vector<std::uint8_t> argb(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* in = &image.rgba[i * 4];
    std::uint8_t* out = &argb[i * 4];
    // Alpha moves from last to first: the bytes 10, 20, 30, 255 become 255, 10, 20, 30. Working
    // byte by byte gives the same order on any host endianness.
    out[0] = in[3];
    out[1] = in[0];
    out[2] = in[1];
    out[3] = in[2];
  }
  return argb;
}

// The tray calls this with the lock on its state held. Strings and pixels are copied into the
// result, so it stays valid after the lock is released and the state changes. The strings must
// already be UTF-8, which the tray ensures before storing them.
GVariant* item_property(const ItemState& state, std::string_view name) {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(state.id.c_str());
  if (name == "Title") return g_variant_new_string(state.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmaps(state.icon);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName" || name == "IconThemePath") {
    return g_variant_new_string("");
  }
  // The tooltip has no icon of its own and no description: its title is the whole text.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), state.tooltip.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(state.item_is_menu);
  // This must be the path the tray's menu server is created with, or hosts would look for the menu
  // in the wrong place. The temporary string supplies the terminating null that a string_view does
  // not promise.
  if (name == "Menu") return g_variant_new_object_path(std::string(kMenuPath).c_str());
  // Hosts that show a label beside the icon show the title there.
  if (name == "XAyatanaLabel" || name == "XAyatanaLabelGuide")
    return g_variant_new_string(state.title.c_str());
  // Null tells the tray's property handler to set a D-Bus error instead of returning a value.
  return nullptr;
}

}  // namespace korvanta::sni
