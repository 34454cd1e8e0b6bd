// The desktop notification service (platform/notify). The holder's alert worker calls it on its thread.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "core/error.hpp"

namespace korvanta {

struct NativeNotification {
  std::string title;
  std::string body;
  // Shown as urgent: servers keep such an alert until it is dismissed.
  bool critical = false;
  // The kind of alert, for servers that sort or filter by it ("x-korvanta.incident"); may be empty.
  std::string category;
  // Runs on the main thread when the alert itself is clicked, with the activation token the server gave
  // for the click (empty when it gave none). Without it the alert offers nothing to click.
  std::function<void(std::string activation_token)> on_activated;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one alert with the application's icon. Blocking: callers run it off the main thread. Gives up
  // with an error as soon as `stop` is requested.
  virtual Status show(const NativeNotification& notification, std::stop_token stop) = 0;
};

}  // namespace korvanta
