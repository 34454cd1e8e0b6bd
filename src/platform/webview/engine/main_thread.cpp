// The main-thread dispatcher (main_thread.hpp): posted to from any thread; its tasks run on the main
// thread.
#include "platform/webview/engine/main_thread.hpp"

namespace korvanta::webview {

bool MainThreadDispatcher::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  queue_.push_back(std::move(task));
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, dispatch, this, nullptr);
  return true;
}

gboolean MainThreadDispatcher::dispatch(gpointer self) {
  auto* dispatcher = static_cast<MainThreadDispatcher*>(self);
  {
    // Detached first, as a task may run a nested main loop: what is posted meanwhile gets a source of its
    // own.
    std::lock_guard lock(dispatcher->mutex_);
    dispatcher->source_ = 0;
  }
  const gint64 slice_end = g_get_monotonic_time() + kMainThreadSliceMicroseconds;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(dispatcher->mutex_);
      if (dispatcher->queue_.empty()) return G_SOURCE_REMOVE;
      if (g_get_monotonic_time() >= slice_end) {
        // The rest in the next slice, after whatever else the loop has to do.
        if (dispatcher->source_ == 0 && !dispatcher->stopped_) {
          dispatcher->source_ = g_idle_add_full(G_PRIORITY_DEFAULT, dispatch, dispatcher, nullptr);
        }
        return G_SOURCE_REMOVE;
      }
      task = std::move(dispatcher->queue_.front());
      dispatcher->queue_.pop_front();
    }
    task();
  }
}

void MainThreadDispatcher::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // The source must not fire once this dispatcher is gone.
    if (source_ != 0) g_source_remove(std::exchange(source_, 0));
  }
  drain();
}

void MainThreadDispatcher::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  for (auto& task : batch) task();
}

}  // namespace korvanta::webview
