// The desktop notification service.
#pragma once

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
  // Shows one alert with the application's icon. Blocking: callers run it off the main thread.
  virtual Status show(const NativeNotification& notification) = 0;
};

}  // namespace korvanta
