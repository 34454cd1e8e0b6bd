// What the bar over a page of another site says: the site, never the address, and an international host
// in both its forms so that a look-alike cannot pass for the real site.
#include "platform/webview/window/parts/foreign_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanta::webview {
namespace {

TEST(ForeignPage, NamesTheSiteOfTheAddressWithAnInternationalHostInBothForms) {
  struct Case {
    std::string url;
    std::string site;
  };
  const std::vector<Case> cases = {
      {"https://evil.test/login?next=/dashboard#top", "https://evil.test"},
      {"http://App.Korvanta.test:8080/", "http://app.korvanta.test:8080"},
      {"https://evil.test:443/", "https://evil.test"},
      // A user name that looks like the real site is not the site.
      {"https://korvanta.cloud@evil.test/", "https://evil.test"},
      {"https://xn--bcher-kva.example/", "https://\u2068bücher.example\u2069 (xn--bcher-kva.example)"},
      {"https://bücher.example:8443/", "https://\u2068bücher.example\u2069:8443 (xn--bcher-kva.example)"},
      // Cyrillic letters that look like Latin ones.
      {"https://xn--80ak6aa92e.com/", "https://\u2068аррӏе.com\u2069 (xn--80ak6aa92e.com)"},
      {"https://[::1]:8443/", "https://[::1]:8443"},
      {"blob:https://evil.test/0b6e2f1a", "https://evil.test"},
      {"about:blank", ""},
      {"data:text/html,<h1>Sign in</h1>", ""},
      {"not a url", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(site_in_plain_words(c.url), c.site) << c.url;
  }
}

TEST(ForeignPage, SaysThePageIsNotPartOfTheProduct) {
  EXPECT_EQ(foreign_page_message("https://evil.test/login", "Korvanta"),
            "This page is not part of Korvanta. It comes from https://evil.test.");
  EXPECT_EQ(foreign_page_message("about:blank", "Korvanta"),
            "This page is not part of Korvanta, and it has no web address to show.");
}

}  // namespace
}  // namespace korvanta::webview
