// Simple URL patterns: an exact scheme, host and port, and a path in which "*" matches any run of
// characters. Query, fragment and credentials are not constrained. Read by the bridge's access control
// from the grants, on the main thread. Pure; any thread.
#include "core/url/url.hpp"

namespace korvanta::url {
namespace {

bool matches_wildcards(std::string_view pattern, std::string_view text) {
  // Greedy matching that backtracks only to the latest "*": linear for the usual single trailing "*".
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  auto parsed = url::parse(pattern);
  if (!parsed) return fail("invalid URL pattern", std::move(parsed.error()));
  // Only the path may hold a wildcard, and parts that the pattern would leave unconstrained must not be
  // written, so that a pattern never means less than it says.
  if (parsed->hostname().find('*') != std::string::npos || parsed->query() || parsed->fragment() ||
      !parsed->username().empty() || !parsed->password().empty()) {
    return fail("unsupported URL pattern");
  }
  UrlPattern result;
  result.text_ = std::string(pattern);
  result.scheme_ = parsed->scheme();
  result.hostname_ = parsed->hostname();
  result.port_ = parsed->port();
  result.pathname_ = parsed->pathname();
  return result;
}

bool UrlPattern::matches(const Url& url) const {
  return url.scheme() == scheme_ && url.hostname() == hostname_ && url.port() == port_ &&
         matches_wildcards(pathname_, url.pathname());
}

}  // namespace korvanta::url
