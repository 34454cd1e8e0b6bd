// The desktop notification service.
#pragma once

#include <stop_token>
#include <string>

#include "core/error.hpp"

namespace korvanta {

struct NativeNotification {
  std::string title;
  std::string body;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one alert with the application's icon. Blocking: callers run it off the main thread. Gives up
  // with an error as soon as `stop` is requested.
  virtual Status show(const NativeNotification& notification, std::stop_token stop) = 0;
};

}  // namespace korvanta
