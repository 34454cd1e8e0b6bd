// The route rules: which routes belong to the Control Center ("/desktop" and four pages below it) and
// which to the hosted application, and where a `korvanta://` deep link leads. These functions never fail:
// anything they cannot accept becomes a fixed fallback.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/url/url.hpp"

namespace korvanta {

inline constexpr std::string_view kDefaultRemoteRoute = "/dashboard";
inline constexpr std::string_view kDesktopRoute = "/desktop";
// The Control Center's routes: the Overview at "/desktop" and its four pages.
inline constexpr std::array<std::string_view, 5> kDesktopRoutes = {
    kDesktopRoute, "/desktop/activity", "/desktop/launch", "/desktop/settings", "/desktop/links"};

// A route of the hosted application: begins with "/", is not "/", and is not desktop-prefixed; anything
// else becomes "/dashboard". Only blanks at the ends are removed; the rest is kept as written.
std::string normalize_remote_route(std::optional<std::string_view> route);

// One of the five Control Center routes (after trimming), or else `fallback` exactly as given.
std::string normalize_desktop_route(std::optional<std::string_view> route, std::string_view fallback);

// `route` followed by "?" and `query`, unless the query is empty, the route is desktop-prefixed or the
// route already carries a "?".
std::string append_query(std::string route, std::string_view query);

struct DeepLinkTarget {
  enum class Kind { Desktop, Remote };
  Kind kind;
  std::string route;

  friend bool operator==(const DeepLinkTarget&, const DeepLinkTarget&) = default;
};

// Where a deep link leads: its "route" query pair if it has one, otherwise its host and path segments,
// with the other query pairs carried along (decoded). An opaque path (no "//" after the scheme) has no
// segments.
DeepLinkTarget deep_link_target(const url::Url& url);

}  // namespace korvanta
