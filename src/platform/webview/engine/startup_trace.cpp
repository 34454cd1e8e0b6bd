// Start-up phases (startup_trace.hpp): called by app/run.cpp and the toolkit at the end of each phase,
// from any thread.
#include "platform/webview/engine/startup_trace.hpp"

#include <glib.h>

#include <mutex>
#include <set>
#include <string>

namespace korvanta::webview {

void startup_trace(const char* phase) {
  static const bool enabled = g_getenv("KORVANTA_STARTUP_TRACE") != nullptr;
  if (!enabled) return;
  const gint64 now = g_get_monotonic_time();
  static std::mutex mutex;
  static std::set<std::string, std::less<>> written;
  std::lock_guard lock(mutex);
  // Only a phase's first end counts: a second window or page call is not start-up.
  if (!written.emplace(phase).second) return;
  g_printerr("startup-trace %s %" G_GINT64_FORMAT "\n", phase, now);
}

}  // namespace korvanta::webview
