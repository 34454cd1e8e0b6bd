// What the bar above a window's page says when the page is not one of the sites the window is meant for.
// Pure text; no GTK here.
// Called by the foreign-page bar on the main thread.
#pragma once

#include <string>
#include <string_view>

namespace korvanta::webview {

// The site of the page at `page_url` in plain words: its origin, with an international host in its Unicode
// form followed by its ASCII form ("https://bücher.example (xn--bcher-kva.example)"); empty when the
// address names no site (about:blank, data:).
std::string site_in_plain_words(std::string_view page_url);

// The bar's sentence for the page at `page_url` in a window of the application `product`.
std::string foreign_page_message(std::string_view page_url, std::string_view product);

}  // namespace korvanta::webview
