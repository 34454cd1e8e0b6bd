/*
 * Checks that external_url passes http, https and mailto addresses and returns an error for other
 * schemes and for text that is no URL.
 */
#include "core/external_url.hpp"

#include <gtest/gtest.h>

namespace korvanta {
namespace {

// What reaches the system's handler is the checked URL as the parser writes it, never the raw text.
TEST(ExternalUrl, AdmitsWebAndMailAddressesAsTheParserWritesThem) {
  // Parsing lowercases the scheme and host, adds the "/" of an empty path, trims the ends and
  // drops tabs and newlines inside, so "/a\tb" comes out as "/ab".
  struct Case {
    const char* text;
    const char* opened;
  };
  for (const Case& c : {Case{"https://korvanta.cloud/docs", "https://korvanta.cloud/docs"},
                        Case{"HTTP://Korvanta.Cloud", "http://korvanta.cloud/"},
                        Case{" https://korvanta.cloud/a\tb\n ", "https://korvanta.cloud/ab"},
                        Case{"mailto:ops@korvanta.cloud", "mailto:ops@korvanta.cloud"}}) {
    auto url = external_url(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(*url, c.opened);
  }
}

// These texts parse, so it is the scheme that fails, the application's own included.
TEST(ExternalUrl, RefusesEveryOtherSchemeAndWhatDoesNotParse) {
  for (const char* text :
       {"file:///etc/passwd", "javascript:alert(1)", "korvanta://x", "ftp://host/", "data:text/html,x"}) {
    auto url = external_url(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error().message(), "unsupported external URL scheme");
  }
  // Text that doesn't parse must fail too, but its message is left open.
  EXPECT_FALSE(external_url("not a url"));
  EXPECT_FALSE(external_url(""));
}

}  // namespace
}  // namespace korvanta
