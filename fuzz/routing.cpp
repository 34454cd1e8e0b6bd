// The route rules and deep-link targets: whatever comes in, the result is a route of the kind its name
// promises, and normalising it again changes nothing.
#include "core/routing.hpp"

#include <algorithm>
#include <array>

#include "fuzz.hpp"

using namespace korvanta;

namespace {

// Feeds one input through the remote and desktop normalisers, the query appender and the deep-link
// mapping, and aborts when a route falls outside what its kind allows. Each normaliser's output
// goes back in as input, so a rule that needs two passes to settle is caught as well.
constexpr std::array<std::string_view, 5> kControlCenterRoutes = {
    "/desktop", "/desktop/activity", "/desktop/launch", "/desktop/settings", "/desktop/links"};

bool is_control_center_route(std::string_view route) {
  return std::ranges::find(kControlCenterRoutes, route) != kControlCenterRoutes.end();
}

void check_remote_route(const std::string& route) {
  // The prefix test has no segment boundary, so a remote route of "/desktops" fails here just as
  // "/desktop" does.
  FUZZ_CHECK(route.starts_with('/') && route != "/" && !route.starts_with("/desktop"));
  FUZZ_CHECK(normalize_remote_route(route) == route);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);

  check_remote_route(normalize_remote_route(text));
  const std::string desktop = normalize_desktop_route(text, kDesktopRoute);
  FUZZ_CHECK(is_control_center_route(desktop));
  FUZZ_CHECK(normalize_desktop_route(desktop, kDesktopRoute) == desktop);

  const auto [route, query] = fuzz::split_at_line_feed(text);
  (void)append_query(std::string(route), query);

  // Text that is not a URL has no deep-link target, and the run then ends normally.
  if (auto link = url::parse(text)) {
    const DeepLinkTarget target = deep_link_target(*link);
    if (target.kind == DeepLinkTarget::Kind::Desktop) {
      FUZZ_CHECK(is_control_center_route(target.route));
    } else {
      check_remote_route(target.route);
    }
  }
  return 0;
}
