// The system URL opener on freedesktop systems: `xdg-open <url>`, started detached.
#pragma once

#include <string>

#include "shell/ports/url_opener.hpp"

namespace korvanta {

class XdgUrlOpener final : public UrlOpener {
 public:
  // `program` is looked up on PATH when it holds no "/".
  explicit XdgUrlOpener(std::string program = "xdg-open") : program_(std::move(program)) {}

  // Starts the program with the URL as its one argument (no shell, so nothing in the URL is
  // interpreted) and returns without waiting for it.
  Status open(std::string_view url) override;

 private:
  std::string program_;
};

}  // namespace korvanta
