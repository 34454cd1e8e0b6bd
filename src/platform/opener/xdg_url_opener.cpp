// The URL opener (xdg_url_opener.hpp): called by the shell's open command and the toolkit's leaving links
// on the main thread.
#include "platform/opener/xdg_url_opener.hpp"

#include <glib.h>

namespace korvanta {

Status XdgUrlOpener::open(std::string_view url) {
  if (url.find('\0') != std::string_view::npos)
    return fail("failed to open URL: it contains a NUL character");
  const std::string target(url);
  gchar* argv[] = {const_cast<gchar*>(program_.c_str()), const_cast<gchar*>(target.c_str()), nullptr};
  GError* error = nullptr;
  // Detached: no child watch is kept; the opened application outlives the call. The child's output goes
  // where ours goes.
  const gboolean started = g_spawn_async(
      nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
      nullptr, nullptr, nullptr, &error);
  if (!started) {
    std::string message =
        "failed to open URL with " + program_ + ": " + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return fail(std::move(message));
  }
  return {};
}

}  // namespace korvanta
