// Download file names (download_name.hpp): called by the download handling on the main thread.
#include "platform/webview/engine/download_name.hpp"

#include <glib.h>

namespace korvanta::webview {

std::string safe_download_name(std::string_view suggested) {
  // A server may suggest a path; only its last component is a name.
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  const char* end = nullptr;
  if (!g_utf8_validate(suggested.data(), static_cast<gssize>(suggested.size()), &end)) {
    suggested = suggested.substr(0, static_cast<std::size_t>(end - suggested.data()));
  }
  for (const char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    name += byte < 0x20 || byte == 0x7f ? '_' : c;
  }
  const auto first = name.find_first_not_of(". ");
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  constexpr std::size_t kMaxName = 255;  // bytes, the common file system limit
  if (name.size() > kMaxName) {
    std::size_t cut = kMaxName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80)
      --cut;  // not inside a character
    name.resize(cut);
  }
  return name.empty() ? "download" : name;
}

}  // namespace korvanta::webview
