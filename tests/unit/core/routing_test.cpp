/*
 * Pins how routes and deep links are sorted between two windows: the Control Center, which owns a
 * fixed list of "/desktop" routes, and the remote one, which shows hosted routes. Each side has a
 * normalizer that trims its input and replaces what it can't show. deep_link_target takes a parsed
 * link and yields the window and the route together. The first test keeps the C++ route list in
 * step with the page's own source.
 */
#include "core/routing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace korvanta {
namespace {

using Kind = DeepLinkTarget::Kind;

// The Control Center page lists its routes in one module of its own; they must be these.
TEST(DesktopRoutes, AreTheControlCenterPagesRoutesInTheirOrder) {
  std::ifstream in(std::string(KORVANTA_SOURCE_DIR) + "/control-center/src/routes.ts");
  // Without this check, a file that can't be read would look like a page with no routes.
  ASSERT_TRUE(in);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  std::vector<std::string> page_routes;
  // Finds entries written as route: "..." with one space and double quotes; any other style would
  // be missed and fail the comparison. The raw string needs its "re" delimiter because the pattern
  // itself contains a parenthesis followed by a quote.
  const std::regex entry(R"re(route: "([^"]*)")re");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), entry); it != std::sregex_iterator();
       ++it) {
    page_routes.push_back((*it)[1]);
  }
  EXPECT_EQ(page_routes, std::vector<std::string>(kDesktopRoutes.begin(), kDesktopRoutes.end()));
}

// The route is trimmed first, Unicode spaces included. It falls back when it is empty or "/", has
// no leading slash, or starts with "/desktop". That last test is a plain, case-sensitive prefix:
// "/desktopx" falls back, "/Desktop" doesn't.
TEST(NormalizeRemoteRoute, KeepsHostedRoutesAndFallsBackToTheDashboard) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "/dashboard"},
      {"", "/dashboard"},
      {" \t\u00a0\u3000", "/dashboard"},
      {"/", "/dashboard"},
      {"dashboard", "/dashboard"},
      {"/desktop", "/dashboard"},
      {"/desktop/settings", "/dashboard"},
      {"/desktopx", "/dashboard"},
      {" /desktop", "/dashboard"},
      {"\u2003/dashboard/instances\n", "/dashboard/instances"},
      {"//x", "//x"},
      {"/x?y#z", "/x?y#z"},
      {"/dashboard/billing?tab=x#top", "/dashboard/billing?tab=x#top"},
      {"/Desktop", "/Desktop"},
  };
  for (const auto& [route, expected] : cases) {
    EXPECT_EQ(normalize_remote_route(route), expected) << (route ? *route : "(absent)");
  }
}

// After trimming, the route must equal a known one, so a trailing slash or a query already leads
// to the fallback. With no route given, the fallback " /desktop/links " comes back trimmed because
// it names a known route, while " /somewhere " keeps its spaces.
TEST(NormalizeDesktopRoute, AcceptsTheFiveControlCenterRoutesOnly) {
  struct Case {
    std::optional<std::string> route;
    std::string fallback;
    std::string expected;
  };
  const Case cases[] = {
      {" /desktop/links\u00a0", "/desktop", "/desktop/links"},
      {"/desktop/activity", "/desktop", "/desktop/activity"},
      {"/desktop/launch", "/desktop/settings", "/desktop/launch"},
      {"/desktop/", "/desktop", "/desktop"},
      {"/desktop/settings?x=1", "/desktop", "/desktop"},
      {"/Desktop", "/desktop", "/desktop"},
      {"/desktop/other", "/desktop", "/desktop"},
      {"", "/desktop/settings", "/desktop/settings"},
      {std::nullopt, "/desktop/launch", "/desktop/launch"},
      // The fallback comes back as passed, neither trimmed nor checked.
      {std::nullopt, " /somewhere ", " /somewhere "},
      {"/nope", " /somewhere ", " /somewhere "},
      {std::nullopt, " /desktop/links ", "/desktop/links"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_desktop_route(c.route, c.fallback), c.expected)
        << (c.route ? *c.route : "(absent)") << " / " << c.fallback;
  }
}

// A route that already has a "?" keeps its own query and the new one is dropped, not merged. An
// empty query adds no bare "?".
TEST(AppendQuery, AddsAQueryOnlyToRemoteRoutesWithoutOne) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"/desktop/settings", "tab=x", "/desktop/settings"},
      {"/desktopx", "a=1", "/desktopx"},
      {"/x?a=1", "b=2", "/x?a=1"},
      {"/x", "", "/x"},
      {"/x", "b=2", "/x?b=2"},
      {"/x#top", "b=2", "/x#top?b=2"},
  };
  for (const auto& [route, query, expected] : cases) {
    EXPECT_EQ(append_query(route, query), expected) << route << " + " << query;
  }
}

TEST(DeepLinkTarget, ResolvesLinksToTheirWindowAndRoute) {
  struct Case {
    const char* link;
    Kind kind;
    const char* route;
  };
  const Case cases[] = {
      // The worked examples.
      {"korvanta://dashboard/instances", Kind::Remote, "/dashboard/instances"},
      {"korvanta://dashboard/billing?tab=invoices&page=2", Kind::Remote,
       "/dashboard/billing?tab=invoices&page=2"},
      {"korvanta://open?route=/dashboard/marketplace&ref=mail", Kind::Remote,
       "/dashboard/marketplace?ref=mail"},
      {"korvanta://open?route=%2Fdashboard%2Fx%3Fy%3D1&z=2", Kind::Remote, "/dashboard/x?y=1"},
      {"korvanta://notes?q=a%26b", Kind::Remote, "/notes?q=a&b"},
      {"korvanta://notes?flag", Kind::Remote, "/notes?flag="},
      {"korvanta:///dashboard//instances/", Kind::Remote, "/dashboard/instances"},
      {"korvanta://login", Kind::Remote, "/login"},
      {"korvanta://desktop/settings", Kind::Desktop, "/desktop/settings"},
      {"korvanta://desktop/settings?tab=x", Kind::Desktop, "/desktop/settings"},
      {"korvanta://open?route=/desktop/links", Kind::Desktop, "/desktop/links"},
      {"korvanta://desktop/other", Kind::Desktop, "/desktop"},
      {"korvanta://desktopx", Kind::Desktop, "/desktop"},
      {"korvanta://", Kind::Remote, "/dashboard"},
      {"korvanta://?a=1", Kind::Remote, "/dashboard"},
      {"korvanta://x?route=", Kind::Remote, "/dashboard"},
      {"korvanta://x?route=dashboard", Kind::Remote, "/dashboard"},
      {"korvanta://x?route=+/desktop/links", Kind::Remote, "/dashboard"},
      // Two "route" pairs: the first wins and neither is carried along.
      {"korvanta://x?route=/a&k=v&route=/b", Kind::Remote, "/a?k=v"},
      // A lone "route" pair leaves no "?" behind.
      {"korvanta://x?route=/a", Kind::Remote, "/a"},
      // Decoded text is written back as it is, so an encoded "=" or "&" becomes a separator.
      {"korvanta://search?q=a%3Db%26c%3Dd", Kind::Remote, "/search?q=a=b&c=d"},
      {"korvanta://x/y?a=%20b+c", Kind::Remote, "/x/y?a= b c"},
      // Path segments stay as written in the URL, percent escapes included.
      {"korvanta://files/a%20b/%2F", Kind::Remote, "/files/a%20b/%2F"},
      {"korvanta://Dashboard/Instances", Kind::Remote, "/Dashboard/Instances"},
      {"korvanta://user:pw@host:8080/p#frag", Kind::Remote, "/host/p"},
      {"korvanta:dashboard", Kind::Remote, "/dashboard"},
  };
  for (const auto& c : cases) {
    auto url = url::parse(c.link);
    ASSERT_TRUE(url) << c.link << ": " << url.error().message();
    EXPECT_EQ(deep_link_target(*url), (DeepLinkTarget{c.kind, c.route})) << c.link;
  }
}

}  // namespace
}  // namespace korvanta
