// Semantic versions (semver.org 2.0.0) as release manifests write them.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace korvanta {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"

  // The canonical text: what was parsed, without the leading "v".
  std::string to_string() const;

  // Precedence by the standard (major, minor, patch, then pre-release), with build metadata as the last
  // tie-break so that two distinct versions never compare equal.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) = default;
};

// Parses a version such as "1.2.3", "v1.2.3-beta.2+build.7". Leading "v" characters are ignored;
// anything else outside the grammar (leading zeros in numbers, empty identifiers, spaces) is an error.
Result<SemVer> parse_semver(std::string_view text);

}  // namespace korvanta
