// The compiled application context (`Context` of application.hpp): parsed and checked once, before any GTK,
// by the entry point on any thread.
#include "platform/webview/application_impl.hpp"
#include "platform/webview/engine/embedded_files.hpp"

namespace korvanta::webview {

// Gathers the embedded configuration, permission data and page files into one shared, read-only
// block, stopping at the first part that does not parse or check out, so a Context is made only
// from a complete set.
Result<Context> Context::load(std::string_view config_document) {
  auto config = parse_app_config(config_document);
  if (!config) return std::unexpected(config.error());
  auto access = AccessControl::load({
      .commands = embedded::permissions_commands(),
      .default_set = embedded::permissions_default_set(),
      .core = embedded::permissions_core(),
      .grants = {embedded::control_center_grant(), embedded::main_app_grant()},
  });
  if (!access) return fail("failed to load the permissions", access.error());
  const auto files = embedded::control_center_files();
  if (!Assets(files).has_index()) return fail("the embedded Control Center page has no index.html");
  auto data = std::make_shared<ContextData>(ContextData{
      .config = std::move(*config),
      .access = std::move(*access),
      .page_files = files,
      .window_icon_png = embedded::window_icon_png(),
  });
  return Context(std::move(data));
}

// Needs `data_` to be set: Builder::build moves it out of its own Context, and so reads the
// configuration before that.
const AppConfig& Context::config() const { return data_->config; }

}  // namespace korvanta::webview
