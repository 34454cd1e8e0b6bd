// The URL parser: any input either fails or gives a URL whose href parses back to the same URL, also
// when it is resolved against a base. The form-urlencoded reader and writer agree with each other.
#include "core/url/url.hpp"
#include "fuzz.hpp"

using namespace korvanta;

namespace {

void check_round_trip(const url::Url& parsed) {
  const std::string href = parsed.href();
  auto again = url::parse(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->href() == href);
  FUZZ_CHECK(*again == parsed);
  (void)parsed.origin();
  (void)parsed.host();
  (void)parsed.search();
  (void)parsed.hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);

  if (auto parsed = url::parse(text)) check_round_trip(*parsed);

  // "base\ninput": the input resolved against the base.
  const auto [base_text, input] = fuzz::split_at_line_feed(text);
  if (auto base = url::parse(base_text)) {
    if (auto parsed = url::parse(input, &*base)) check_round_trip(*parsed);
  }

  const auto pairs = url::parse_form_urlencoded(text);
  FUZZ_CHECK(url::parse_form_urlencoded(url::serialize_form_urlencoded(pairs)) == pairs);
  return 0;
}
