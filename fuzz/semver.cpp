// Semantic versions: "a\nb". An accepted version reads back equal from its text, and comparison is a
// consistent order.
#include "core/semver.hpp"

#include "fuzz.hpp"

using namespace korvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [a_text, b_text] = fuzz::split_at_line_feed(fuzz::text_of(data, size));
  auto a = parse_semver(a_text);
  if (!a) return 0;
  auto again = parse_semver(a->to_string());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *a);
  FUZZ_CHECK((*a <=> *again) == 0);

  auto b = parse_semver(b_text);
  if (!b) return 0;
  const auto forward = *a <=> *b;
  const auto backward = *b <=> *a;
  FUZZ_CHECK((forward < 0) == (backward > 0));
  FUZZ_CHECK((forward == 0) == (*a == *b));
  return 0;
}
