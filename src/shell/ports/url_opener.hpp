// The system URL opener.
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
