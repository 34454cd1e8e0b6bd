// The tray icon. Every operation may be called from any thread.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace korvanta {

class Tray {
 public:
  virtual ~Tray() = default;
  virtual bool exists(std::string_view id) = 0;
  virtual Status set_tooltip(std::string_view id, std::string_view tooltip) = 0;
  virtual Status set_title(std::string_view id, std::string_view title) = 0;
};

}  // namespace korvanta
