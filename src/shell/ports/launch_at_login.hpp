// The launch-at-login service (platform/autostart). The shell asks it when it is built, on the main thread,
// and the preferences command on the command worker.
#pragma once

#include "core/error.hpp"

namespace korvanta {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

}  // namespace korvanta
