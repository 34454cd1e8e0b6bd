// The Control Center page files served from the application's own URI scheme.
// Read by the local scheme's handler on the main thread and by the context's check at load, any thread.
#pragma once

#include <span>
#include <string_view>

#include "platform/webview/engine/embedded_files.hpp"

namespace korvanta::webview {

struct Asset {
  std::string_view path;  // the file served
  std::string_view bytes;
  std::string_view mime_type;
};

// The MIME type for a file name, by its extension; application/octet-stream when unknown.
std::string_view mime_type_for(std::string_view path);

class Assets {
 public:
  explicit Assets(std::span<const embedded::EmbeddedFile> files) : files_(files) {}

  // The file at a request path ("/", "/assets/index-1a2b.js"); any path that names no file is answered
  // with "/index.html", because the page routes on URL paths. Nothing when there is no index.html.
  const embedded::EmbeddedFile* find(std::string_view request_path) const;
  bool has_index() const;
  Asset resolve(std::string_view request_path) const;

 private:
  std::span<const embedded::EmbeddedFile> files_;
};

}  // namespace korvanta::webview
