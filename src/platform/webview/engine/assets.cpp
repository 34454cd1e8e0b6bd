// The Control Center's files (assets.hpp): read by the local scheme's handler on the main thread and by
// the context's check at load, on any thread.
#include "platform/webview/engine/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace korvanta::webview {

// Looks up request paths in a fixed list of files and names the MIME type each file is served
// with. Assets::resolve first asks find for the file, then derives the type here from the
// extension after the last dot, ignoring case. Results are views into the caller's file list, not
// copies, so the file data must outlive them.
std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> types{{
      {"html", "text/html"},       {"htm", "text/html"},     {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},      {"json", "application/json"},
      {"map", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
      {"webp", "image/webp"},      {"ico", "image/x-icon"},  {"avif", "image/avif"},
      {"woff", "font/woff"},       {"woff2", "font/woff2"},  {"ttf", "font/ttf"},
      {"otf", "font/otf"},         {"txt", "text/plain"},    {"wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Searched in the last component only, so the dot in /v1.2/readme is not taken for an extension;
  // app.min.js yields js.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [ext, type] : types) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

const embedded::EmbeddedFile* Assets::find(std::string_view request_path) const {
  if (request_path.empty() || request_path == "/") request_path = "/index.html";
  const auto it = std::ranges::find(files_, request_path, &embedded::EmbeddedFile::path);
  if (it != files_.end()) return &*it;
  // Reached for page routes as well as for misspelled asset paths, so a missing script is answered
  // with the index page.
  const auto index =
      std::ranges::find(files_, std::string_view("/index.html"), &embedded::EmbeddedFile::path);
  return index != files_.end() ? &*index : nullptr;
}

bool Assets::has_index() const {
  return std::ranges::find(files_, std::string_view("/index.html"), &embedded::EmbeddedFile::path) !=
         files_.end();
}

Asset Assets::resolve(std::string_view request_path) const {
  const auto* file = find(request_path);
  if (file == nullptr) return {};
  return {file->path, file->bytes, mime_type_for(file->path)};
}

}  // namespace korvanta::webview
