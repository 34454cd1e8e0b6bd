// Files compiled into the executable (see korvanta_add_page_library in cmake/embed.cmake).
// Read by the facade's context and the engine's assets, any thread.
#pragma once

#include <span>
#include <string_view>

namespace korvanta::embedded {

struct EmbeddedFile {
  std::string_view path;  // relative to the page directory, beginning with "/"
  std::string_view bytes;
};

// The Control Center page: the build output of control-center/, or a page of the build's choosing.
std::span<const EmbeddedFile> control_center_files();

// The toolkit's own data, embedded into korvanta_webview.
std::string_view permissions_commands();
std::string_view permissions_default_set();
std::string_view permissions_core();
std::string_view control_center_grant();
std::string_view window_icon_png();

// Provided by the configuration library: the configuration document, and the main app grant for that
// document's origins.
std::string_view config_document();
std::string_view main_app_grant();

}  // namespace korvanta::embedded
