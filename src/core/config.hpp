// The application configuration document. The executable embeds it at build time and hands its text to
// these parsers.
//
// The shell reads its product section (`plugins.korvanta`) strictly and validates it before anything is
// created; the toolkit sections (windows, deep-link schemes, updater) are read from the same text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace korvanta {

struct DesktopShellConfig {
  std::string remote_origin;
  std::string dev_origin;
  std::string control_center_dev_url;
  std::string updater_endpoint;
  std::string bundle_id;
  std::string deep_link_scheme;
  std::vector<std::string> bundle_targets;

  friend bool operator==(const DesktopShellConfig&, const DesktopShellConfig&) = default;
};

// Parses and validates the product section of a configuration document. Values are kept exactly as
// written; the checks only test them.
Result<DesktopShellConfig> parse_desktop_shell_config(std::string_view document);

// A window the toolkit creates from the document.
struct WindowDefinition {
  std::string label;
  std::string title;
  std::string url;  // empty: the embedded page's index.html
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool visible = true;
  bool resizable = true;
  bool focus = true;
};

// The toolkit's view of the document. Read leniently: the shell validates only its own section, and a
// setting that is missing or of another type takes its default.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;
  std::vector<WindowDefinition> windows;
  std::vector<std::string> deep_link_schemes;
  std::string updater_pubkey;
  std::vector<std::string> updater_endpoints;
  bool updater_dangerous_insecure_transport = false;
};

Result<AppConfig> parse_app_config(std::string_view document);

// The scheme of the program's own links: the first configured one, else "korvanta".
std::string primary_deep_link_scheme(const AppConfig& config);

}  // namespace korvanta
