// The one thread that shows native alerts, so that the apply path never waits for the notification
// server and a slow or hung server cannot pile up threads. The holder owns it; the apply path posts to it
// from any thread.
#pragma once

#include <cstddef>

#include "core/error.hpp"
#include "shell/ports/notifier.hpp"
#include "shell/serial_worker.hpp"

namespace korvanta {

// Writes "failed to show native notification: ", the error and a line break to standard error: the
// shell's one diagnostic line.
void write_alert_failure(const Error& error);

class AlertWorker {
 public:
  // Alerts waiting beyond this are dropped: the server is not keeping up, and older news is stale.
  static constexpr std::size_t kQueueLimit = 8;

  AlertWorker() = default;
  AlertWorker(const AlertWorker&) = delete;
  AlertWorker& operator=(const AlertWorker&) = delete;
  // Stops: the worker never outlives whoever owns it, nor so the notifier that owner hands it.
  ~AlertWorker() { stop(); }

  // Queues `alert` for `notifier`, starting the thread on first use. Fails, dropping the alert, when the
  // thread cannot be started, when kQueueLimit alerts are waiting, or after `stop`. When showing fails,
  // the worker writes "failed to show native notification: " and the error to standard error. Any thread.
  Status post(Notifier& notifier, NativeNotification alert);

  // Drops the alerts still waiting, makes the notifier give up the one being shown, and waits for the
  // thread to end. Later posts fail. Not from the worker's thread, nor from two threads at once.
  void stop();

 private:
  SerialWorker worker_{{.name = "alert worker",
                        .queue_limit = kQueueLimit,
                        .full_message = "too many alerts are waiting to be shown"}};
};

}  // namespace korvanta
