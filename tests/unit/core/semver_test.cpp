/*
 * Pins down how version text is parsed, ordered and rendered, through parse_semver and the
 * comparison operators of its result. Accepted versions are compared in pairs, once for strict
 * order and once for equality, and refused texts are checked for the start of their error message.
 */
#include "core/semver.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvanta {
namespace {

struct OrderCase {
  const char* lower;
  const char* higher;
};

TEST(SemVer, OrdersVersionsByPrecedenceWithBuildMetadataAsTheLastTieBreak) {
  const OrderCase cases[] = {
      {"0.1.0", "0.1.1"},
      {"0.9.9", "0.10.0"},  // numeric, not textual
      {"1.999.999", "2.0.0"},
      {"1.0.0-alpha", "1.0.0"},  // a release follows its pre-releases
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric identifiers sort before alphanumeric ones
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "1.0.0+build.1"},  // no metadata sorts first
      {"1.0.0+build.2", "1.0.0+build.10"},
      {"1.0.0+9", "1.0.0+a"},
      {"1.0.0+007", "1.0.0+8"},
      {"1.0.0-rc.1+zzz", "1.0.0"},
  };
  for (const auto& c : cases) {
    auto lower = parse_semver(c.lower);
    auto higher = parse_semver(c.higher);
    // Both results are dereferenced below, so a row that does not parse has to end the test here.
    ASSERT_TRUE(lower && higher) << c.lower << " / " << c.higher;
    EXPECT_LT(*lower, *higher) << c.lower << " < " << c.higher;
    // Checked as well as the line above, so an order that holds in one direction alone is caught.
    EXPECT_GT(*higher, *lower) << c.higher << " > " << c.lower;
  }
}

TEST(SemVer, TreatsEqualTextAsEqualAndIgnoresLeadingVs) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.2.3", "v1.2.3"},
      {"1.2.3-beta.1+exp.sha.5114f85", "vv1.2.3-beta.1+exp.sha.5114f85"},
  };
  for (const auto& [a, b] : cases) {
    auto va = parse_semver(a);
    auto vb = parse_semver(b);
    ASSERT_TRUE(va && vb);
    EXPECT_EQ(*va, *vb);
    EXPECT_EQ(*va <=> *vb, std::strong_ordering::equal);
    EXPECT_EQ(vb->to_string(), a) << "rendered without the v";
  }
}

TEST(SemVer, RejectsTextOutsideTheGrammar) {
  // The last text fails on size: twenty nines exceed the largest unsigned 64-bit number, about
  // 1.8e19.
  for (const char* text :
       {"", "v", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
        "1.2.3+a_b", " 1.2.3", "1.2.3 ", "V1.2.3", "1.2.x", "-1.2.3", "1.2.99999999999999999999"}) {
    auto parsed = parse_semver(text);
    ASSERT_FALSE(parsed) << '"' << text << '"';
    // The reason after the colon is left open; only the prefix quoting the rejected text is fixed.
    EXPECT_TRUE(
        parsed.error().message().starts_with("invalid semantic version `" + std::string(text) + "`: "))
        << parsed.error().message();
  }
}

}  // namespace
}  // namespace korvanta
