// Semantic versions (semver.hpp): compared by the updater on the update commands' worker and read from
// the configuration at start. Pure; any thread.
#include "core/semver.hpp"

#include <algorithm>
#include <charconv>

namespace korvanta {
namespace {

// Empty text does not count as digits, which is how parse_number turns away a missing number such
// as the middle one in "1..3".
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Always returns at least one part, and neighbouring separators give empty parts: "1..3" yields
// "1", "" and "3". Callers rely on this to notice gaps. The parts are views into `text` and must
// not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// `what` only names the field in the messages. The digit test runs before the conversion, so signs
// and blanks are refused there.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (!is_digits(text)) return fail("invalid " + std::string(what) + " number `" + std::string(text) + "`");
  if (text.size() > 1 && text.front() == '0') {
    return fail("invalid leading zero in " + std::string(what) + " number `" + std::string(text) + "`");
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With only digits left, the conversion can fail only by overflow, from 18446744073709551616
  // upwards.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return fail(std::string(what) + " number `" + std::string(text) + "` is too large");
  }
  return value;
}

// Both lists share one character set, but only pre-release identifiers refuse leading zeros: "007"
// passes as build metadata and fails as pre-release, while "0a7" passes as either because it is
// not a number.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
  const char* what = pre_release ? "pre-release" : "build metadata";
  std::vector<std::string> identifiers;
  for (std::string_view id : split(text, '.')) {
    if (id.empty()) return fail(std::string("empty identifier in ") + what);
    if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
      return fail(std::string("unexpected character in ") + what + " identifier `" + std::string(id) + "`");
    }
    if (pre_release && is_digits(id) && id.size() > 1 && id.front() == '0') {
      return fail("invalid leading zero in pre-release identifier `" + std::string(id) + "`");
    }
    identifiers.emplace_back(id);
  }
  return identifiers;
}

// Numeric identifiers compare as numbers and sort before alphanumeric ones, which compare as ASCII text.
// Equal numbers written differently (build metadata allows leading zeros) fall back to the text.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = is_digits(a);
  const bool b_num = is_digits(b);
  if (a_num && b_num) {
    // Without leading zeros the longer number is the larger, so identifiers of any length compare
    // without conversion or overflow: "10" beats "9" by size. An all-zero identifier becomes empty
    // and sorts lowest.
    const auto strip = [](std::string_view s) {
      const auto first = s.find_first_not_of('0');
      return first == std::string_view::npos ? std::string_view() : s.substr(first);
    };
    const auto sa = strip(a);
    const auto sb = strip(b);
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (const auto c = sa.compare(sb); c != 0) return c <=> 0;
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const auto n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When the shared positions are equal, the shorter list sorts first: "alpha" comes before
  // "alpha.1".
  return a.size() <=> b.size();
}

// Empty `text` marks the first part, which holds because parse_identifiers lets no empty
// identifier through.
std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += '.';
    text += part;
  }
  return text;
}

}  // namespace

std::string SemVer::to_string() const {
  std::string text = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty()) text += '-' + join(pre_release);
  if (!build.empty()) text += '+' + join(build);
  return text;
}

// Build metadata is the last tie-break here, so "1.0.0" sorts before "1.0.0+1" and the two are not
// equivalent.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  // A release sorts after every pre-release of the same version.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (const auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

Result<SemVer> parse_semver(std::string_view text) {
  // Quotes the caller's whole text, including any leading "v", rather than the piece being parsed.
  const auto bad = [&](const Error& why) {
    // One message: commands hand only the outermost one to the page.
    return fail("invalid semantic version `" + std::string(text) + "`: " + why.message());
  };
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  if (rest.empty()) return bad(Error("empty version"));

  SemVer version;
  // Build metadata must be cut off before the search for a dash, because it may contain one: in
  // "1.0.0+a-b" the dash starts no pre-release. A second "+" stays in the metadata and is refused
  // there as an unexpected character.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), false);
    if (!build) return bad(build.error());
    version.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
  // single identifier "x-y".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), true);
    if (!pre) return bad(pre.error());
    version.pre_release = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) return bad(Error("expected major.minor.patch"));
  // `fields` and `names` run parallel to the three parts, so their orders must stay the same.
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto number = parse_number(core[i], names[i]);
    if (!number) return bad(number.error());
    *fields[i] = *number;
  }
  return version;
}

}  // namespace korvanta
