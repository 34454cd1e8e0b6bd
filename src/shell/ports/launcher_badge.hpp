// The unread count on the program's launcher icon (docks, task bars), platform/launcher. The apply path sets
// it beside the tray's count, from any thread.
#pragma once

#include <cstdint>

#include "core/error.hpp"

namespace korvanta {

class LauncherBadge {
 public:
  virtual ~LauncherBadge() = default;
  // Shows `count` on the icon; zero or less hides it. Never blocks; any thread.
  virtual Status show_count(std::int64_t count) = 0;
  // Hides the count for the end of the process, waiting until that has left when the service sends it.
  virtual Status clear() { return show_count(0); }
};

}  // namespace korvanta
