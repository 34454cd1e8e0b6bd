// The external-URL rule (external_url.hpp): asked by the shell's open command and the toolkit's link
// handling on the main thread. Pure; any thread.
#include "core/external_url.hpp"

#include "core/url/url.hpp"

namespace korvanta {

Result<std::string> external_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string& scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto")
    return fail("unsupported external URL scheme");
  return parsed->href();
}

}  // namespace korvanta
