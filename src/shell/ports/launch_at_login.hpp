// The launch-at-login service.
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
