/*
 * Tests the URL parser, its form encoding and its URL patterns. The conformance part reads a JSON
 * suite, replaces lone surrogate escapes so that the JSON library accepts it, runs each case
 * through parse and collects the mismatches as text, so one run shows them together. The remaining
 * tests are tables that fix what the suite's format does not express: the exact error messages,
 * the parsed record behind the getters, default ports, and which patterns match or are refused.
 */
#include "core/url/url.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace korvanta::url {
namespace {

// ---- Conformance with the web-platform-tests URL suite ------------------------------------------------

// JSON allows "\uD800" on its own, but nlohmann-json refuses lone surrogates. Decoding a lone surrogate
// the way UTF-8 encoding of a JS string does gives U+FFFD, so that is what each one becomes.
std::string replace_lone_surrogate_escapes(std::string_view json) {
  const auto escape_at = [&](std::size_t i) -> std::optional<unsigned> {
    if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return std::nullopt;
    unsigned value = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const char c = json[k];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
  };
  std::string out;
  out.reserve(json.size());
  // The loop adds one to i itself, so each branch that consumes more than one character advances i
  // by one less than it consumed.
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out.push_back(json[i]);
      continue;
    }
    const auto unit = escape_at(i);
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      out.append(json.substr(i, 2));  // any other escape, including "\\", passes as it is
      ++i;
      continue;
    }
    const auto next = escape_at(i + 6);
    if (*unit <= 0xDBFF && next && *next >= 0xDC00 && *next <= 0xDFFF) {
      out.append(json.substr(i, 12));
      i += 11;
    } else {
      out.append("\\uFFFD");
      i += 5;
    }
  }
  return out;
}

// Failures are gathered as text rather than asserted on the spot, so that one bad case does not
// hide the ones after it. A case can add several, one for each getter that differs.
struct SuiteResult {
  int cases = 0;
  std::vector<std::string> failures;
};

// Runs every case of a urltestdata.json document: each object has an input, a base (a string, or null
// or absent for none) and either "failure": true or the expected getters.
SuiteResult run_url_test_cases(std::string_view document) {
  SuiteResult result;
  const auto cases = nlohmann::json::parse(replace_lone_surrogate_escapes(document));
  for (const auto& item : cases) {
    if (!item.is_object()) continue;  // comments
    ++result.cases;
    const std::string input = item.at("input").get<std::string>();
    // Names the case by its input and base, dumped as JSON so that control characters and spaces
    // stay visible in the message.
    const auto report = [&](const std::string& what) {
      result.failures.push_back(nlohmann::json(input).dump() + " (base " +
                                (item.contains("base") ? item["base"].dump() : "absent") + "): " + what);
    };
    std::optional<Url> base;
    if (item.contains("base") && !item["base"].is_null()) {
      auto parsed_base = parse(item["base"].get<std::string>());
      // A base that does not parse is a fine outcome for a case that expects failure, and a
      // finding otherwise. Either way there is nothing to resolve the input against, so the case
      // ends here.
      if (!parsed_base) {
        if (!item.value("failure", false)) report("base failed to parse: " + parsed_base.error().message());
        continue;
      }
      base = std::move(*parsed_base);
    }
    // parse takes the base as a pointer, null for none; it points into the optional above, which
    // outlives the call.
    const auto parsed = parse(input, base ? &*base : nullptr);
    if (item.value("failure", false)) {
      if (parsed) report("parsed as " + parsed->href() + " but should fail");
      continue;
    }
    if (!parsed) {
      report("failed with \"" + parsed.error().message() + "\"");
      continue;
    }
    const std::pair<const char*, std::string> getters[] = {
        {"href", parsed->href()},         {"origin", parsed->origin()},     {"protocol", parsed->protocol()},
        {"username", parsed->username()}, {"password", parsed->password()}, {"host", parsed->host()},
        {"hostname", parsed->hostname()}, {"port", parsed->port()},         {"pathname", parsed->pathname()},
        {"search", parsed->search()},     {"hash", parsed->hash()}};
    for (const auto& [key, actual] : getters) {
      // An object may leave getters out, and those are not checked. A case that gives just an href
      // is tested on that and on the round trip below.
      if (!item.contains(key)) continue;
      const std::string expected = item[key].get<std::string>();
      if (actual != expected) report(std::string(key) + " is " + actual + ", expected " + expected);
    }
    // The serialisation must read back as itself.
    const auto again = parse(parsed->href());
    if (!again || again->href() != parsed->href())
      report("href " + parsed->href() + " does not parse back to itself");
  }
  return result;
}

// A file that cannot be opened gives an empty string instead of an error, which is why the caller
// has to check for empty text.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(UrlConformance, PassesEveryCaseOfTheWebPlatformTestsSuite) {
  // KORVANTA_URLTESTDATA runs another file of the same format instead.
  const char* override_path = std::getenv("KORVANTA_URLTESTDATA");
  const std::string path =
      override_path != nullptr ? override_path : KORVANTA_TEST_DATA_DIR "/wpt-urltestdata.json";
  const std::string document = read_file(path);
  ASSERT_FALSE(document.empty()) << "cannot read " << path;

  const SuiteResult result = run_url_test_cases(document);
  // An empty array would otherwise pass without running a single case.
  EXPECT_GT(result.cases, 0);
  for (const std::string& failure : result.failures) ADD_FAILURE() << failure;
  EXPECT_TRUE(result.failures.empty()) << result.failures.size() << " of " << result.cases << " cases failed";
}

TEST(UrlConformance, ReadsNullBasesAndTurnsLoneSurrogatesIntoReplacementCharacters) {
  // The raw string keeps the backslashes, so the JSON parser sees the escapes themselves. The
  // cases cover a valid pair followed by a lone low unit, a lone high unit at the end, and an
  // escaped backslash before uD800, which has to stay literal text.
  const SuiteResult result = run_url_test_cases(R"([
    "a comment",
    {"input": "http://example.com/\uD800\uDF00\uDC00", "base": null,
     "href": "http://example.com/%F0%90%8C%80%EF%BF%BD"},
    {"input": "http://example.com/?\uD83D", "href": "http://example.com/?%EF%BF%BD"},
    {"input": "korvanta://x/\\uD800", "base": null, "pathname": "/\\uD800"},
    {"input": "x", "base": null, "failure": true}
  ])");
  // The string at the top of the array is a comment and is not counted, which leaves four.
  EXPECT_EQ(result.cases, 4);
  for (const std::string& failure : result.failures) ADD_FAILURE() << failure;
}

// ---- Failures ---------------------------------------------------------------------------------------------

TEST(UrlParse, NamesTheReasonForEachFailure) {
  struct Case {
    std::string input;
    const char* base;
    const char* message;
  };
  // Several rows sit just past a limit: port 65536 is one more than 16 bits hold, and 0x100000000
  // is one more than the largest IPv4 address. In example.09 the last label is numeric, so the
  // host is read as IPv4, where the leading 0 means octal and 9 is not an octal digit. The mailto
  // base has an opaque path, so a relative input cannot be resolved against it.
  const Case cases[] = {
      {"", nullptr, "relative URL without a base"},
      {"korvanta.cloud", nullptr, "relative URL without a base"},
      {"/desktop/settings", nullptr, "relative URL without a base"},
      {"1http://x/", nullptr, "relative URL without a base"},
      {"other", "mailto:someone@example.com", "relative URL without a base"},
      {"http://", nullptr, "empty host"},
      {"https://user:pass@/", nullptr, "empty host"},
      {"http://:80/", nullptr, "empty host"},
      {"http://h:99999", nullptr, "invalid port number"},
      {"http://h:65536/", nullptr, "invalid port number"},
      {"http://h:8o/", nullptr, "invalid port number"},
      {"http://h:-1/", nullptr, "invalid port number"},
      {"http://[::1", nullptr, "invalid IPv6 address"},
      {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"http://[::1]x/", nullptr, "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"http://0x100000000/", nullptr, "invalid IPv4 address"},
      {"http://example.09/", nullptr, "invalid IPv4 address"},
      {"http://exa mple.com/", nullptr, "invalid domain character"},
      {"http://ex%25ample.com/", nullptr, "invalid domain character"},
      {"http://a<b/", nullptr, "invalid domain character"},
      {"korvanta://a b/", nullptr, "invalid domain character"},
      {"http://xn--a.com/", nullptr, "invalid international domain name"},
      {"http://\xE2\x80\x8D.com/", nullptr, "invalid international domain name"},  // a lone ZERO WIDTH JOINER
      {"http://\xC2\xAD/", nullptr, "invalid international domain name"},          // maps to nothing
      {"http://%ff/", nullptr, "invalid international domain name"},
      {"http://\xFF.com/", nullptr, "invalid international domain name"},
  };
  for (const Case& c : cases) {
    std::optional<Url> base;
    if (c.base != nullptr) base = parse(c.base).value();
    const auto parsed = parse(c.input, base ? &*base : nullptr);
    // The streamed href() is evaluated only when the assertion fails, which is exactly when there
    // is a URL to show.
    ASSERT_FALSE(parsed) << c.input << " parsed as " << parsed->href();
    EXPECT_EQ(parsed.error().message(), c.message) << c.input;
  }
}

TEST(UrlParse, RefusesInputOfMoreThanFourGigabytesBeforeReadingIt) {
  // An inaccessible anonymous mapping costs no memory, and any read of it would crash the test.
  const std::size_t size = std::size_t{UINT32_MAX} + 1;
  void* memory = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  const auto parsed = parse(std::string_view(static_cast<const char*>(memory), size));
  // Unmapped before the assertions, because a failing ASSERT returns from the test at once and
  // would leave the mapping behind. The view passed to parse must not be used from here on.
  munmap(memory, size);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "URLs more than 4 GB are not supported");
}

// ---- The URL record --------------------------------------------------------------------------------------

TEST(UrlParse, ExposesTheRecordThatOtherModulesReadDirectly) {
  struct Case {
    const char* input;
    std::optional<HostKind> kind;
    std::optional<std::string> host;
    std::vector<std::string> path;
    bool opaque;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  };
  // A bare ? or # gives an empty query or fragment, and leaving it out gives none. In 0x7f.1 the
  // last part fills the remaining three bytes, hence 127.0.0.1. An opaque path is a single segment
  // holding the whole text. In the last row A0 cannot follow ED in UTF-8, so ED, A0 and both 80
  // bytes become one U+FFFD each, four in total.
  const Case cases[] = {
      {"korvanta://instances/i-42/logs?tab=events#top",
       HostKind::Opaque,
       "instances",
       {"i-42", "logs"},
       false,
       "tab=events",
       "top"},
      {"korvanta:///desktop//settings/?",
       HostKind::Empty,
       "",
       {"desktop", "", "settings", ""},
       false,
       "",
       std::nullopt},
      {"korvanta:desktop/x#", std::nullopt, std::nullopt, {"desktop/x"}, true, std::nullopt, ""},
      {"https://Korvanta.Cloud/a%2Fb/%7e/caf\xC3\xA9",
       HostKind::Domain,
       "korvanta.cloud",
       {"a%2Fb", "%7e", "caf%C3%A9"},
       false,
       std::nullopt,
       std::nullopt},
      {"http://0x7f.1/", HostKind::Ipv4, "127.0.0.1", {""}, false, std::nullopt, std::nullopt},
      {"http://[0:0:0:0:0:ffff:7f00:1]:3000",
       HostKind::Ipv6,
       "[::ffff:7f00:1]",
       {""},
       false,
       std::nullopt,
       std::nullopt},
      {"file:///C|/x", HostKind::Empty, "", {"C:", "x"}, false, std::nullopt, std::nullopt},
      // Ill-formed UTF-8 (here an encoded surrogate and a stray continuation byte) becomes U+FFFD.
      {"korvanta://h/\xED\xA0\x80\x80x",
       HostKind::Opaque,
       "h",
       {"%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BDx"},
       false,
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse(c.input);
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().message();
    EXPECT_EQ(parsed->host_kind(), c.kind) << c.input;
    EXPECT_EQ(parsed->host_serialized(), c.host) << c.input;
    EXPECT_EQ(parsed->path_segments(), c.path) << c.input;
    EXPECT_EQ(parsed->has_opaque_path(), c.opaque) << c.input;
    EXPECT_EQ(parsed->query(), c.query) << c.input;
    EXPECT_EQ(parsed->fragment(), c.fragment) << c.input;
  }
}

TEST(UrlParse, ElidesDefaultPortsAndKeepsOthers) {
  // Whether a port is dropped depends on the scheme: 443 goes for https but stays for http, and
  // korvanta has no default, so its 80 stays. The number is compared by value, so 0443 counts as
  // 443, and port 0 is a real port, distinct from none.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"https://korvanta.cloud:443/", std::nullopt},
      {"https://korvanta.cloud:0443/", std::nullopt},
      {"http://korvanta.cloud:443/", 443},
      {"ws://h:80/", std::nullopt},
      {"ftp://h:21/", std::nullopt},
      {"korvanta://h:80/", 80},
      {"http://h:0/", 0},
      {"http://h:00000000000000080/", std::nullopt},
  };
  for (const auto& [input, port] : cases) {
    const auto parsed = parse(input);
    ASSERT_TRUE(parsed) << input;
    EXPECT_EQ(parsed->port_number(), port) << input;
  }
}

TEST(UrlParse, SetQueryReplacesOrRemovesTheQuery) {
  auto parsed = parse("https://korvanta.cloud/billing?old=1#invoices").value();
  // The text is given without its question mark, and the fragment after the query has to survive
  // both calls.
  parsed.set_query("page=2&sort=date");
  EXPECT_EQ(parsed.href(), "https://korvanta.cloud/billing?page=2&sort=date#invoices");
  parsed.set_query(std::nullopt);
  EXPECT_EQ(parsed.href(), "https://korvanta.cloud/billing#invoices");
  EXPECT_EQ(parsed.search(), "");
}

// ---- application/x-www-form-urlencoded -------------------------------------------------------------------

TEST(FormUrlencoded, ParsesPairsTheWayTheStandardDoes) {
  // Only the first = in a pair separates name from value, and empty pieces between & signs are
  // skipped. A plus becomes a space before percent-decoding, so %2B still yields a real plus.
  // Incomplete escapes such as %zz and %4 stay as written, and bytes that are not UTF-8 after
  // decoding become U+FFFD.
  const std::pair<const char*, FormPairs> cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a=b&&", {{"a", "b"}}},
      {"flag", {{"flag", ""}}},
      {"=x&y=", {{"", "x"}, {"y", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"q=a+b%2Bc", {{"q", "a b+c"}}},
      {"%41%zz=%4&%", {{"A%zz", "%4"}, {"%", ""}}},
      {"euro=%E2%82%AC&bad=%FF%C3", {{"euro", "\xE2\x82\xAC"}, {"bad", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"dup=1&dup=2", {{"dup", "1"}, {"dup", "2"}}},
  };
  for (const auto& [input, pairs] : cases) EXPECT_EQ(parse_form_urlencoded(input), pairs) << input;
}

TEST(FormUrlencoded, SerialisesAndReadsBackTheSamePairs) {
  // The second check in the loop reads the text back, so these rows must hold valid UTF-8: an
  // invalid byte would return as U+FFFD and never equal the input. Apart from letters and digits,
  // only * - . _ stay unescaped, so even ~ is written as %7E.
  const std::pair<FormPairs, const char*> cases[] = {
      {{}, ""},
      {{{"a b", "c&d=e"}}, "a+b=c%26d%3De"},
      {{{"", ""}, {"x", ""}}, "=&x="},
      {{{"*-._", "~!'()+%"}}, "*-._=%7E%21%27%28%29%2B%25"},
      {{{"caf\xC3\xA9", "\xF0\x9F\x9A\x80"}}, "caf%C3%A9=%F0%9F%9A%80"},
      {{{"route", "/dashboard/instances?id=1#x"}}, "route=%2Fdashboard%2Finstances%3Fid%3D1%23x"},
  };
  for (const auto& [pairs, text] : cases) {
    EXPECT_EQ(serialize_form_urlencoded(pairs), text);
    EXPECT_EQ(parse_form_urlencoded(text), pairs) << text;
  }
  // Ill-formed UTF-8 is written as U+FFFD rather than passed through.
  EXPECT_EQ(serialize_form_urlencoded({{"k", "\xFF"}}), "k=%EF%BF%BD");
}

// ---- URL patterns
// ------------------------------------------------------------------------------------------

TEST(UrlPattern, MatchesSchemeHostAndPortExactlyAndThePathByWildcard) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"https://korvanta.cloud/*", "https://korvanta.cloud/x?y#z", true},
      {"https://korvanta.cloud/*", "https://korvanta.cloud:443/", true},
      {"https://korvanta.cloud/*", "https://korvanta.cloud", true},
      {"https://korvanta.cloud/*", "https://user:pw@KORVANTA.cloud/a/b", true},
      {"https://korvanta.cloud/*", "http://korvanta.cloud/", false},
      {"https://korvanta.cloud/*", "https://www.korvanta.cloud/", false},
      {"https://korvanta.cloud/*", "https://korvanta.cloud:8443/", false},
      {"https://korvanta.cloud/*", "https://korvanta.cloud.evil.com/", false},
      {"https://korvanta.cloud/*", "https://evil.com/korvanta.cloud/", false},
      {"https://www.korvanta.cloud/*", "https://www.korvanta.cloud/dashboard", true},
      {"http://localhost:3000/*", "http://localhost:3000/a", true},
      {"http://localhost:3000/*", "http://localhost:3001/", false},
      {"http://localhost:3000/*", "http://127.0.0.1:3000/", false},
      {"http://localhost:3000/*", "http://localhost/", false},
      {"https://korvanta.cloud/app/*/logs", "https://korvanta.cloud/app/i-1/x/logs", true},
      {"https://korvanta.cloud/app/*/logs", "https://korvanta.cloud/app/logs", false},
      {"https://korvanta.cloud/app", "https://korvanta.cloud/app/", false},
  };
  for (const Case& c : cases) {
    const auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    // Parsing first puts the URL in normal form, so upper-case hosts and an explicit :443 need no
    // care from the pattern.
    const auto url = parse(c.url).value();
    EXPECT_EQ(pattern->matches(url), c.matches) << c.pattern << " against " << c.url;
  }
}

TEST(UrlPattern, RefusesPatternsItCannotHonour) {
  // A pattern that is not a URL reports the parser's reason after its prefix. The others do parse
  // as URLs but ask for something matching does not support, a wildcard in the host, a query, a
  // fragment or credentials, and are refused rather than having that part ignored.
  const std::pair<const char*, const char*> cases[] = {
      {"korvanta.cloud/*", "invalid URL pattern: relative URL without a base"},
      {"https://*.korvanta.cloud/*", "unsupported URL pattern"},
      {"https://korvanta.cloud/*?tab=1", "unsupported URL pattern"},
      {"https://korvanta.cloud/*#x", "unsupported URL pattern"},
      {"https://admin@korvanta.cloud/*", "unsupported URL pattern"},
  };
  for (const auto& [text, message] : cases) {
    const auto pattern = UrlPattern::parse(text);
    ASSERT_FALSE(pattern) << text;
    EXPECT_EQ(pattern.error().chain(), message) << text;
  }
}

}  // namespace
}  // namespace korvanta::url
