// Idle preparation of a hidden window's page (idle_preparation.hpp): asked for by the facade's window
// port and run from a low-priority timeout source of the main loop; main thread only.
#include "platform/webview/window/idle_preparation.hpp"

#include <time.h>

#include "platform/webview/window/web_window.hpp"

namespace korvanta::webview {
namespace {

constexpr guint kTickMs = 500;
// Quiet: a tick in which the main thread worked less than this, for this many ticks in a row.
constexpr std::int64_t kQuietCpuUsPerTick = 25'000;
constexpr int kQuietTicks = 6;
// A page that never finishes loading (a request left hanging) does not hold the preparation back forever.
constexpr std::int64_t kLoadWaitLimitUs = 30'000'000;
// Ticks a loaded page stays off screen to paint before its content goes back into the hidden window.
// There it would keep painting every change nobody sees.
constexpr int kPaintTicks = 3;

std::int64_t thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

}  // namespace

void IdlePreparation::start(WindowHost& host, std::string label, std::string after) {
  cancel();
  host_ = &host;
  label_ = std::move(label);
  after_ = std::move(after);
  started_us_ = g_get_monotonic_time();
  cpu_us_ = thread_cpu_us();
  quiet_ticks_ = 0;
  // Low priority: a tick runs only when nothing more urgent is waiting on the main loop.
  source_ = g_timeout_add_full(G_PRIORITY_LOW, kTickMs, tick, this, nullptr);
}

void IdlePreparation::cancel() {
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
}

gboolean IdlePreparation::tick(gpointer self) {
  auto* preparation = static_cast<IdlePreparation*>(self);
  if (!preparation->step()) return G_SOURCE_CONTINUE;
  preparation->source_ = 0;
  return G_SOURCE_REMOVE;
}

bool IdlePreparation::step() {
  WebWindow* window = host_->find(label_);
  if (window == nullptr) return true;
  if (window->view != nullptr) return painted(*window);

  // Its page has loaded: committed by a live web process (not one that died before showing it) and no
  // longer loading.
  const WebWindow* first = host_->find(after_);
  const bool has_page = first == nullptr || first->view == nullptr || first->process_committed;
  const std::int64_t cpu = thread_cpu_us();
  const bool busy = cpu - cpu_us_ >= kQuietCpuUsPerTick;
  cpu_us_ = cpu;
  quiet_ticks_ =
      !has_page || still_loading(first != nullptr ? first->view : nullptr) || busy ? 0 : quiet_ticks_ + 1;
  if (quiet_ticks_ < kQuietTicks) return false;
  ensure_web_view(*window);
  if (!paint_off_screen(*window)) return true;
  started_us_ = g_get_monotonic_time();
  painted_ticks_ = 0;
  return false;
}

bool IdlePreparation::still_loading(WebKitWebView* view) const {
  return view != nullptr && webkit_web_view_is_loading(view) &&
         g_get_monotonic_time() - started_us_ < kLoadWaitLimitUs;
}

bool IdlePreparation::painted(WebWindow& window) {
  // Shown or navigated meanwhile (the content came back for that), or never sent off screen.
  if (window.off_screen == nullptr) return true;
  painted_ticks_ = still_loading(window.view) ? 0 : painted_ticks_ + 1;
  if (painted_ticks_ < kPaintTicks) return false;
  return_from_off_screen(window);
  return true;
}

}  // namespace korvanta::webview
