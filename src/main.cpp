#include <cstdio>
#include <cstdlib>

#include "core/config.hpp"

// Start-up as far as it goes today: the configuration is loaded and validated; the windows, the tray and
// the services follow.
int main() {
  auto config = korvanta::load_desktop_shell_config();
  if (!config) {
    std::fprintf(stderr, "failed to load desktop shell config: %s\n", config.error().chain().c_str());
    return 101;
  }
  std::printf("Korvanta Desktop %s: configuration for %s loaded; the windows are not built yet.\n",
              korvanta::app_config().version.c_str(), config->remote_origin.c_str());
  return 0;
}
