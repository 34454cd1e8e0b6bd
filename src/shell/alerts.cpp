// The alert worker (alerts.hpp): posted to by the apply path from any thread; shows alerts on its own.
#include "shell/alerts.hpp"

#include <unistd.h>

#include <string>
#include <utility>

namespace korvanta {

void write_alert_failure(const Error& error) {
  const std::string line = "failed to show native notification: " + error.chain() + "\n";
  // One write, so the line is not interleaved with another thread's output.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

Status AlertWorker::post(Notifier& notifier, NativeNotification alert) {
  return worker_.post([&notifier, alert = std::move(alert)](std::stop_token stop) {
    if (auto shown = notifier.show(alert, stop); !shown && !stop.stop_requested()) {
      write_alert_failure(shown.error());
    }
  });
}

void AlertWorker::stop() { worker_.stop(); }

}  // namespace korvanta
