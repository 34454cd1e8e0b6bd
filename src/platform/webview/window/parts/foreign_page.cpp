// The foreign-page bar's text (foreign_page.hpp): called by the foreign-page bar on the main thread;
// pure.
#include "platform/webview/window/parts/foreign_page.hpp"

#include "core/url/url.hpp"

namespace korvanta::webview {
namespace {

// Unicode isolates around the Unicode host: a right-to-left label must not reorder the sentence around it.
constexpr std::string_view kIsolate = "\u2068";
constexpr std::string_view kEndIsolate = "\u2069";

}  // namespace

std::string site_in_plain_words(std::string_view page_url) {
  const auto page = url::parse(page_url);
  if (!page) return {};
  // The origin, not the address: a blob URL is shown as the site that made it, and a user name before
  // an "@" is not shown at all, so "https://korvanta.cloud@evil.example" reads as evil.example.
  const auto origin = url::parse(page->origin());
  if (!origin) return {};
  const std::string& ascii = origin->hostname();
  const std::string unicode = url::domain_to_unicode(ascii);
  const std::string port = origin->port().empty() ? "" : ":" + origin->port();
  if (unicode == ascii) return origin->scheme() + "://" + ascii + port;
  return origin->scheme() + "://" + std::string(kIsolate) + unicode + std::string(kEndIsolate) + port + " (" +
         ascii + ")";
}

std::string foreign_page_message(std::string_view page_url, std::string_view product) {
  const std::string site = site_in_plain_words(page_url);
  const std::string not_ours = "This page is not part of " + std::string(product);
  if (site.empty()) return not_ours + ", and it has no web address to show.";
  return not_ours + ". It comes from " + site + ".";
}

}  // namespace korvanta::webview
