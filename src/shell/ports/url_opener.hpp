// The system URL opener (platform/opener). Called by `desktop_open_external_url` on the main thread, and by
// the toolkit for links that leave the application.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace korvanta {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands `url`, exactly as given, to the desktop's default handler without waiting for it.
  virtual Status open(std::string_view url) = 0;
};

}  // namespace korvanta
