/*
 * Checks the path from an update server's JSON to the artifact to download. parse_release_manifest
 * turns the text into a manifest, platform_keys lists the names a target may go by, and
 * select_release_artifact uses those names to pick one entry. The two steps around it are covered
 * too: filling placeholders into the endpoint URL and checking the date syntax. Most tests share
 * two targets that differ only in whether the bundle kind is known.
 */
#include "core/update_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvanta {
namespace {

const UpdateTarget kDeb{"linux", "x86_64", "deb"};
const UpdateTarget kPlain{"linux", "x86_64", std::nullopt};

TEST(ReleaseManifest, ReadsTheFieldsAndIgnoresUnknownKeys) {
  // Unknown keys sit at both levels here, "size" inside a platform entry and "extra" at the top.
  // The version loses its v when rendered, while pub_date has to come back exactly as written,
  // fraction and offset included.
  auto manifest = parse_release_manifest(R"({
    "version": "v1.4.0-beta.2", "notes": "Faster start", "pub_date": "2025-03-01T10:00:00.123+01:00",
    "platforms": {"linux-x86_64": {"url": "https://dl.example/a.tar.gz", "signature": "c2ln", "size": 3}},
    "extra": [1, 2]})");
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->version.to_string(), "1.4.0-beta.2");
  EXPECT_EQ(manifest->notes, "Faster start");
  EXPECT_EQ(manifest->pub_date, "2025-03-01T10:00:00.123+01:00");
  ASSERT_TRUE(manifest->platforms);
  EXPECT_EQ(manifest->platforms->at("linux-x86_64"),
            (ReleaseArtifact{"https://dl.example/a.tar.gz", "c2ln"}));
}

TEST(ReleaseManifest, AcceptsNameForVersionAndNullForOptionalKeys) {
  // With no "platforms" key, the top-level url and signature form the artifact. A null "notes" or
  // "pub_date" must read as absent, not as a type error.
  auto manifest = parse_release_manifest(
      R"({"name": "2.0.0", "notes": null, "pub_date": null, "url": "https://dl.example/x", "signature": "s"})");
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->version.to_string(), "2.0.0");
  EXPECT_FALSE(manifest->notes);
  EXPECT_FALSE(manifest->pub_date);
  EXPECT_EQ(manifest->artifact, (ReleaseArtifact{"https://dl.example/x", "s"}));
}

TEST(ReleaseManifest, RejectsInvalidManifestsWithAMessageNamingTheProblem) {
  // "name" and "version" fill the same field, so giving both counts as a duplicate even when the
  // values agree. A null signature is reported like a missing one. The last row repeats "url"
  // within one object, which must be noticed while reading, because a map of the keys would hold
  // just one of the two.
  const std::pair<const char*, const char*> cases[] = {
      {R"(not json)", "syntax error"},
      {R"([])", "invalid type: the release manifest must be a JSON object"},
      {R"({"url": "https://x/a", "signature": "s"})", "missing field `version`"},
      {R"({"version": "1.0.0", "name": "1.0.0", "url": "https://x/a", "signature": "s"})",
       "duplicate field `version`"},
      {R"({"version": 1, "url": "https://x/a", "signature": "s"})",
       "invalid type for `version`: expected a string"},
      {R"({"version": "1.0", "url": "https://x/a", "signature": "s"})", "invalid semantic version `1.0`"},
      {R"({"version": "1.0.0", "signature": "s"})", "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "https://x/a"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "https://x/a", "signature": null})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "/a.tar.gz", "signature": "s"})",
       "invalid value for `url`: relative URL without a base"},
      {R"({"version": "1.0.0", "pub_date": "yesterday", "url": "https://x/a", "signature": "s"})",
       "invalid value for `pub_date`: "},
      {R"({"version": "1.0.0", "platforms": []})", "invalid type for `platforms`: expected an object"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://x/a"}}})",
       "missing field `signature` in `platforms.linux-x86_64`"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       "missing field `url` in `platforms.linux-x86_64`"},
      {R"({"version": "1.0.0", "url": "https://x/a", "signature": "s", "url": "https://x/b"})",
       "duplicate field `url`"},
  };
  for (const auto& [body, message] : cases) {
    auto manifest = parse_release_manifest(body);
    ASSERT_FALSE(manifest) << body;
    // A substring is enough, since some rows give only the part of the message that matters, such
    // as the prefix before the reason a date was refused.
    EXPECT_NE(manifest.error().message().find(message), std::string::npos)
        << body << "\n  gave: " << manifest.error().message();
  }
}

TEST(ReleaseManifest, PlatformsWinOverTheTopLevelArtifactWhichIsThenNotRead) {
  // The number 5 would be a type error if "url" were read, so a successful parse proves that it is
  // skipped once platforms are present.
  auto manifest = parse_release_manifest(R"({"version": "1.0.0", "url": 5,
      "platforms": {"linux-x86_64": {"url": "https://x/p", "signature": "p"}}})");
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(select_release_artifact(*manifest, kPlain)->url, "https://x/p");
}

TEST(PlatformKeys, TryTheKindFirstWhenItIsKnown) {
  // The order is the order of preference: the key with the kind comes first and the generic one is
  // the fallback. Without a kind only the generic key is left.
  EXPECT_EQ(platform_keys(kDeb), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(platform_keys(kPlain), (std::vector<std::string>{"linux-x86_64"}));
}

TEST(SelectReleaseArtifact, TakesTheFirstKeyFoundOrTheTopLevelArtifact) {
  // The generic entry is written first on purpose: the deb target must still get the deb entry, so
  // the order of the keys decides and not the order in the document.
  auto both = parse_release_manifest(R"({"version": "1.0.0", "platforms": {
      "linux-x86_64": {"url": "https://x/generic", "signature": "g"},
      "linux-x86_64-deb": {"url": "https://x/deb", "signature": "d"}}})");
  auto generic_only = parse_release_manifest(R"({"version": "1.0.0", "platforms": {
      "linux-x86_64": {"url": "https://x/generic", "signature": "g"}}})");
  auto top_level =
      parse_release_manifest(R"({"version": "1.0.0", "url": "https://x/any", "signature": "a"})");
  ASSERT_TRUE(both && generic_only && top_level);
  EXPECT_EQ(select_release_artifact(*both, kDeb)->url, "https://x/deb");
  EXPECT_EQ(select_release_artifact(*both, kPlain)->url, "https://x/generic");
  EXPECT_EQ(select_release_artifact(*generic_only, kDeb)->url, "https://x/generic");
  // A top-level artifact serves whatever target is asked for, here one that no other manifest in
  // this test mentions.
  EXPECT_EQ(select_release_artifact(*top_level, UpdateTarget{"linux", "aarch64", "appimage"})->url,
            "https://x/any");
}

TEST(SelectReleaseArtifact, ListsTheKeysTriedWhenNoneMatches) {
  // The only entry is for another system, so both keys of kDeb miss and the message must list them
  // in the order tried.
  auto manifest = parse_release_manifest(R"({"version": "0.0.1", "platforms": {
      "darwin-aarch64-app": {"url": "https://x/mac", "signature": "m"}}})");
  ASSERT_TRUE(manifest);
  auto artifact = select_release_artifact(*manifest, kDeb);
  ASSERT_FALSE(artifact);
  EXPECT_EQ(
      artifact.error().message(),
      "none of the platform keys `linux-x86_64-deb`, `linux-x86_64` was found in the response's `platforms` "
      "object");
}

TEST(EndpointPlaceholders, AreReplacedInBracesAndInPercentEncodedBraces) {
  // Braces in a URL path are percent-encoded when a URL is serialised, so an endpoint that went
  // through a URL parser carries %7B and %7D instead; either case of the hex digits counts. An
  // unknown name stays in place untouched.
  const std::pair<const char*, const char*> cases[] = {
      {"https://u.example/latest.json", "https://u.example/latest.json"},
      {"https://u.example/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}",
       "https://u.example/linux/x86_64/0.1.0?kind=deb"},
      {"https://u.example/%7B%7Btarget%7D%7D-%7b%7barch%7d%7d/latest.json",
       "https://u.example/linux-x86_64/latest.json"},
      {"https://u.example/{{unknown}}", "https://u.example/{{unknown}}"},
  };
  for (const auto& [endpoint, expected] : cases) {
    EXPECT_EQ(expand_endpoint_placeholders(endpoint, "0.1.0", kDeb), expected);
  }
  // A target without a kind fills the placeholder with nothing instead of leaving it in the URL.
  EXPECT_EQ(expand_endpoint_placeholders("https://u.example/?k={{bundle_type}}", "0.1.0", kPlain),
            "https://u.example/?k=");
}

TEST(Rfc3339, AcceptsDateTimesAndRejectsEverythingElse) {
  // Covers the less common forms that are still valid: lower-case t and z, a leap second written
  // as 60, a long fraction, and 29 February in the leap year 2024.
  for (const char* good : {"2025-03-01T10:00:00Z", "2025-03-01t10:00:00z", "2024-02-29T23:59:60.999999+14:00",
                           "2025-12-31T00:00:00-05:30"}) {
    EXPECT_TRUE(check_rfc3339_date_time(good)) << good;
  }
  // 29 February fails here because 2025 is not a leap year. The other rows break one rule each,
  // such as hour 24, a dot with no digits after it, or an offset without its colon.
  for (const char* bad :
       {"", "2025-03-01", "2025-03-01T10:00:00", "2025-02-29T10:00:00Z", "2025-13-01T10:00:00Z",
        "2025-03-01T24:00:00Z", "2025-03-01T10:00:00.Z", "2025-03-01T10:00:00+0100",
        "2025-03-01T10:00:00Z trailing", "25-03-01T10:00:00Z"}) {
    EXPECT_FALSE(check_rfc3339_date_time(bad)) << bad;
  }
}

}  // namespace
}  // namespace korvanta
