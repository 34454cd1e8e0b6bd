// URL patterns: "pattern\nurl". Parsing and matching never fail in other ways than by their results,
// and a pattern without a wildcard matches the URL it was written as.
#include "core/url/url.hpp"
#include "fuzz.hpp"

using namespace korvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [pattern_text, url_text] = fuzz::split_at_line_feed(fuzz::text_of(data, size));
  auto pattern = url::UrlPattern::parse(pattern_text);
  if (!pattern) return 0;
  if (auto target = url::parse(url_text)) (void)pattern->matches(*target);
  if (pattern_text.find('*') == std::string_view::npos) {
    auto itself = url::parse(pattern_text);
    FUZZ_CHECK(itself.has_value());
    FUZZ_CHECK(pattern->matches(*itself));
  }
  return 0;
}
