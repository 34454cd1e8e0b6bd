/*
 * Checks two lookups that need no window or running page: which embedded file and MIME type answer
 * a request path, and which file name a download is offered under. Both are table-driven, pairing
 * an input with its exact result. A path that matches no file falls back to the index, and a
 * suggested name with nothing usable left becomes "download".
 */
#include <gtest/gtest.h>

#include <array>

#include "platform/webview/engine/assets.hpp"
#include "platform/webview/engine/download_name.hpp"

namespace korvanta::webview {
namespace {

// The upper-case extension in "/favicon.SVG" is deliberate: its type must be found regardless of
// case, while the path keeps its spelling.
constexpr std::array<embedded::EmbeddedFile, 5> kPage{{
    {"/index.html", "<!doctype html>"},
    {"/assets/index-3f2a.js", "export {}"},
    {"/assets/index-9c1d.css", "body{}"},
    {"/assets/Geist.woff2", "font"},
    {"/favicon.SVG", "<svg/>"},
}};

TEST(Assets, ServesKnownFilesWithTheirTypeAndEverythingElseAsTheIndex) {
  const Assets assets(kPage);
  struct Case {
    std::string_view request;
    std::string_view served;
    std::string_view type;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"/", "/index.html", "text/html"},
           {"/index.html", "/index.html", "text/html"},
           {"/assets/index-3f2a.js", "/assets/index-3f2a.js", "text/javascript"},
           {"/assets/index-9c1d.css", "/assets/index-9c1d.css", "text/css"},
           {"/assets/Geist.woff2", "/assets/Geist.woff2", "font/woff2"},
           {"/favicon.SVG", "/favicon.SVG", "image/svg+xml"},
           // Client-side routes and names that are not there.
           {"/desktop/settings", "/index.html", "text/html"},
           {"/assets/index-0000.js", "/index.html", "text/html"},
           {"/assets/../index.html", "/index.html", "text/html"},
       }) {
    SCOPED_TRACE(c.request);
    const Asset asset = assets.resolve(c.request);
    EXPECT_EQ(asset.path, c.served);
    EXPECT_EQ(asset.mime_type, c.type);
  }
  EXPECT_EQ(assets.resolve("/assets/index-3f2a.js").bytes, "export {}");
}

TEST(Assets, AnswersNothingWithoutAnIndex) {
  // With no index there is nothing to fall back to, and a null data pointer marks that case.
  const std::array<embedded::EmbeddedFile, 1> files{{{"/app.js", "x"}}};
  EXPECT_FALSE(Assets(files).has_index());
  EXPECT_EQ(Assets(files).resolve("/elsewhere").bytes.data(), nullptr);
  EXPECT_EQ(mime_type_for("/no-extension"), "application/octet-stream");
}

TEST(Downloads, OfferTheSuggestedNameOnlyAsOneSafeFileName) {
  // Both slash styles separate directories, and leading dots go, so no hidden file results. In "
  // key\n.pem. " the outer blanks and final dot are dropped and the newline becomes an underscore.
  // Invalid UTF-8 ends the name. The limit is 255 bytes: 254 letters plus a two-byte character
  // would make 256, so that character is left out whole.
  const std::pair<std::string, std::string> cases[] = {
      {"invoice-2026-03.pdf", "invoice-2026-03.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\kube.conf", "kube.conf"},
      {".ssh", "ssh"},
      {"..", "download"},
      {"", "download"},
      {"  key\n.pem. ", "key_.pem"},
      {"cl\xc3\xa9.txt", "cl\xc3\xa9.txt"},
      {"bad\xff\xfe.txt", "bad"},
      {std::string(300, 'a') + ".txt", std::string(255, 'a')},
      // Cut at a character, not inside one.
      {std::string(254, 'a') + "\xc3\xa9", std::string(254, 'a')},
  };
  for (const auto& [suggested, name] : cases) EXPECT_EQ(safe_download_name(suggested), name) << suggested;
}

}  // namespace
}  // namespace korvanta::webview
