// The route rules (routing.hpp): asked by the shell's state, windows, commands and deep links on whichever
// thread handles them. Pure; any thread.
#include "core/routing.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.hpp"

namespace korvanta {
namespace {

// A plain test on the first eight characters: "/desktops" and "/desktop-x" count too.
bool has_desktop_prefix(std::string_view route) { return route.starts_with(kDesktopRoute); }

}  // namespace

std::string normalize_remote_route(std::optional<std::string_view> route) {
  if (!route) return std::string(kDefaultRemoteRoute);
  const std::string_view t = trim_unicode_whitespace(*route);
  if (t.empty() || t.front() != '/' || t == "/" || has_desktop_prefix(t)) {
    return std::string(kDefaultRemoteRoute);
  }
  return std::string(t);
}

std::string normalize_desktop_route(std::optional<std::string_view> route, std::string_view fallback) {
  const std::string_view t = trim_unicode_whitespace(route.value_or(fallback));
  if (std::ranges::find(kDesktopRoutes, t) != kDesktopRoutes.end()) return std::string(t);
  return std::string(fallback);
}

std::string append_query(std::string route, std::string_view query) {
  if (query.empty() || has_desktop_prefix(route) || route.find('?') != std::string::npos) return route;
  route += '?';
  route += query;
  return route;
}

DeepLinkTarget deep_link_target(const url::Url& url) {
  std::optional<std::string> explicit_route;
  std::string rest_query;
  for (auto& [name, value] : url::parse_form_urlencoded(url.query().value_or(""))) {
    if (name == "route") {
      if (!explicit_route) explicit_route = std::move(value);
      continue;
    }
    // Written back decoded, so an encoded "&" or "=" becomes a separator in the route.
    if (!rest_query.empty()) rest_query += '&';
    rest_query += name;
    rest_query += '=';
    rest_query += value;
  }

  std::string candidate;
  if (explicit_route) {
    candidate = append_query(std::move(*explicit_route), rest_query);
  } else {
    std::vector<std::string_view> segments;
    if (const auto& host = url.host_serialized(); host && !host->empty()) {
      std::string_view h = *host;
      while (h.starts_with('/')) h.remove_prefix(1);
      while (h.ends_with('/')) h.remove_suffix(1);
      if (!h.empty()) segments.push_back(h);
    }
    if (!url.has_opaque_path()) {
      for (const auto& segment : url.path_segments()) {
        if (!segment.empty()) segments.push_back(segment);
      }
    }
    if (segments.empty()) {
      candidate = std::string(kDefaultRemoteRoute);
    } else {
      std::string path;
      for (const auto segment : segments) {
        path += '/';
        path += segment;
      }
      candidate = append_query(std::move(path), rest_query);
    }
  }

  // The prefix test sees the candidate untrimmed: a leading blank keeps a link out of the Control Center.
  if (has_desktop_prefix(candidate)) {
    return {DeepLinkTarget::Kind::Desktop, normalize_desktop_route(candidate, kDesktopRoute)};
  }
  return {DeepLinkTarget::Kind::Remote, normalize_remote_route(candidate)};
}

}  // namespace korvanta
