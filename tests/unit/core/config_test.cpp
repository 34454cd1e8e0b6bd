/*
 * Checks the two readers of the configuration document: parse_desktop_shell_config takes the
 * product section under "plugins" and validates it, while parse_app_config takes the toolkit's
 * keys, such as the version and the windows. Helpers paste JSON text into a valid frame, so a test
 * can spoil one value and leave the rest good. A failed read carries an outer message and often a
 * cause below it. The tests compare these texts, and so fix the order of the checks as well.
 */
#include "core/config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace korvanta {
namespace {

// The tests' own configuration document (tests/fixtures/config/test.json).
std::string test_document() {
  // A file that can't be opened gives an empty string, which then shows up as a parse error in the
  // test that uses it.
  std::ifstream in(std::string(KORVANTA_FIXTURES_DIR) + "/config/test.json");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A valid document whose product section is `section`, with a few toolkit keys around it.
std::string document_with_section(const std::string& section) {
  // The literal leaves "plugins" and the document open, and the "}}" at the end closes them. The
  // section is pasted unescaped, so it must be JSON text itself.
  return R"({"productName": "Korvanta", "version": "0.1.0", "extra": [1, 2],
             "plugins": {"updater": {"pubkey": ""}, "korvanta": )" +
         section + "}}";
}

// The arguments are JSON text, quotes included, which lets a test pass 42 or [] where a string or
// a filled list belongs. `extra` follows the target list directly, so it has to begin with a
// comma.
std::string section_with(const std::string& remote_origin = R"("https://korvanta.cloud")",
                         const std::string& bundle_id = R"("cloud.korvanta.desktop")",
                         const std::string& targets = R"(["app"])", const std::string& extra = "") {
  return R"({"remoteOrigin": )" + remote_origin + R"(, "devOrigin": "http://localhost:3000",
            "controlCenterDevUrl": "http://127.0.0.1:1430",
            "updaterEndpoint": "https://releases.korvanta.cloud/desktop/latest.json",
            "bundleId": )" +
         bundle_id + R"(, "deepLinkScheme": "korvanta", "bundleTargets": )" + targets + extra + "}";
}

TEST(DesktopShellConfig, TheTestDocumentLoads) {
  auto config = parse_desktop_shell_config(test_document());
  ASSERT_TRUE(config) << config.error().chain();
  EXPECT_EQ(config->dev_origin, "http://localhost:3000");
  EXPECT_EQ(config->deep_link_scheme, "korvanta");
  EXPECT_EQ(config->bundle_targets.size(), 7u);
}

// Values are checked but kept as text: the host keeps its capital K, and the bundle id keeps the
// spaces around "a". The list [""] passes because it has one element, even though that element is
// empty.
TEST(DesktopShellConfig, KeepsValuesAsWrittenAndIgnoresUnknownKeys) {
  auto config = parse_desktop_shell_config(document_with_section(
      section_with(R"("https://Korvanta.cloud")", R"("  a  ")", R"([""])", R"(, "somethingNew": {"x": 1})")));
  ASSERT_TRUE(config) << config.error().chain();
  EXPECT_EQ(config->remote_origin, "https://Korvanta.cloud");
  EXPECT_EQ(config->bundle_id, "  a  ");
  EXPECT_EQ(config->bundle_targets, std::vector<std::string>{""});
  EXPECT_EQ(config->updater_endpoint, "https://releases.korvanta.cloud/desktop/latest.json");
}

// In a row with the parse message, an empty cause means that a cause must exist but its wording is
// left open, as for the document "{".
struct FailureCase {
  const char* name;
  std::string document;
  std::string message;  // the outermost message
  std::string cause;    // the first cause, "" when there is none
};

// The checks run in a fixed order: with remoteOrigin "nope" and no targets, the origin is
// reported. A section holding just remoteOrigin and bundleId lacks several keys, and devOrigin is
// named as the first of them. Blank takes in Unicode spaces, so a space, a tab and U+3000 count as
// an empty bundle id. In the ignored-section row, insert(1, ...) puts the extra member right after
// the document's opening brace.
TEST(DesktopShellConfig, RejectsInvalidDocumentsWithTheFirstFailingCheck) {
  const std::string parse = "failed to parse the desktop configuration document";
  const FailureCase cases[] = {
      {"bare host", document_with_section(section_with(R"("korvanta.cloud")")),
       "desktop remoteOrigin must be a valid URL", "relative URL without a base"},
      {"empty origin", document_with_section(section_with(R"("")")),
       "desktop remoteOrigin must be a valid URL", "relative URL without a base"},
      {"origin checked before targets", document_with_section(section_with(R"("nope")", R"("x")", "[]")),
       "desktop remoteOrigin must be a valid URL", "relative URL without a base"},
      {"blank bundle id", document_with_section(section_with(R"("https://k.cloud")", "\" \\t\\u3000 \"")),
       "desktop bundleId must not be empty", ""},
      {"no targets", document_with_section(section_with(R"("https://k.cloud")", R"("x")", "[]")),
       "desktop bundleTargets must not be empty", ""},
      {"blank scheme",
       document_with_section(R"({"remoteOrigin": "https://k.cloud", "devOrigin": "http://localhost:3000",
          "controlCenterDevUrl": "http://127.0.0.1:1430", "updaterEndpoint": "not a url",
          "bundleId": "x", "deepLinkScheme": "", "bundleTargets": ["app"]})"),
       "desktop deepLinkScheme must not be empty", ""},
      {"bad dev origin",
       document_with_section(R"({"remoteOrigin": "https://k.cloud", "devOrigin": "http://[::1",
          "controlCenterDevUrl": "http://127.0.0.1:1430", "updaterEndpoint": "",
          "bundleId": "x", "deepLinkScheme": "k", "bundleTargets": ["app"]})"),
       "desktop devOrigin must be a valid URL", "invalid IPv6 address"},
      {"bad control center url",
       document_with_section(R"({"remoteOrigin": "https://k.cloud", "devOrigin": "http://localhost:3000",
          "controlCenterDevUrl": "http://127.0.0.1:99999", "updaterEndpoint": "",
          "bundleId": "x", "deepLinkScheme": "k", "bundleTargets": ["app"]})"),
       "desktop controlCenterDevUrl must be a valid URL", "invalid port number"},
      {"first missing key in field order",
       document_with_section(R"({"remoteOrigin": "https://k.cloud", "bundleId": "x"})"), parse,
       "missing field `devOrigin`"},
      {"missing updater endpoint",
       document_with_section(R"({"remoteOrigin": "https://k.cloud", "devOrigin": "http://localhost:3000",
          "controlCenterDevUrl": "http://127.0.0.1:1430",
          "bundleId": "x", "deepLinkScheme": "k", "bundleTargets": ["app"]})"),
       parse, "missing field `updaterEndpoint`"},
      {"wrong type", document_with_section(section_with("42")), parse,
       "invalid type for `remoteOrigin`: expected a string"},
      {"missing plugins", R"({"productName": "Korvanta"})", parse, "missing field `plugins`"},
      {"missing product section", R"({"plugins": {"updater": {}}})", parse, "missing field `korvanta`"},
      {"duplicate key", R"({"plugins": {}, "plugins": {}})", parse, "duplicate field `plugins`"},
      {"duplicate key in an ignored section",
       document_with_section(section_with()).insert(1, R"("x": {"a": 1, "a": 2}, )"), parse,
       "duplicate field `a`"},
      {"trailing text", document_with_section(section_with()) + " {}", parse, ""},
      {"syntax error", "{", parse, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parse_desktop_shell_config(c.document);
    // Asserted because error() may be read only on a failed result; a document that is wrongly
    // accepted ends the loop here.
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), c.message);
    if (!c.cause.empty()) {
      ASSERT_NE(config.error().cause(), nullptr);
      EXPECT_EQ(config.error().cause()->message(), c.cause);
    } else if (c.message == parse) {
      EXPECT_NE(config.error().cause(), nullptr);
    }
  }
}

// chain() joins the messages with ": ", the form the other tests print when a read fails
// unexpectedly.
TEST(DesktopShellConfig, ErrorChainPrintsEveryMessageOutermostFirst) {
  auto config = parse_desktop_shell_config(document_with_section(section_with(R"("korvanta.cloud")")));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().chain(), "desktop remoteOrigin must be a valid URL: relative URL without a base");
}

TEST(AppConfig, ReadsTheToolkitSections) {
  const auto parsed = parse_app_config(test_document());
  ASSERT_TRUE(parsed) << parsed.error().chain();
  const AppConfig& app = *parsed;
  EXPECT_EQ(app.product_name, "Korvanta");
  EXPECT_EQ(app.version, "0.1.0");
  EXPECT_EQ(app.identifier, "cloud.korvanta.desktop");
  // Asserted before windows[0] is touched, since indexing an empty vector is undefined.
  ASSERT_EQ(app.windows.size(), 1u);
  const WindowDefinition& w = app.windows[0];
  EXPECT_EQ(w.label, "control-center");
  EXPECT_EQ(w.title, "Korvanta Control Center");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 920);
  EXPECT_EQ(w.min_width, 1080);
  EXPECT_EQ(w.min_height, 720);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(app.deep_link_schemes, std::vector<std::string>{"korvanta"});
}

// 2.2e95 and -1e10 lie far outside int and 2147483648 is one above its maximum, so these three
// keep the member defaults; 2147483647 just fits and is taken. A bad size doesn't fail the whole
// read. The document has no "plugins" either, which this reader doesn't ask for.
TEST(AppConfig, AWindowSizeNoIntHoldsIsIgnoredLikeOneOfTheWrongType) {
  const auto parsed = parse_app_config(R"({"app": {"windows": [{"label": "main", "width": 2.2e95,
      "height": -1e10, "minWidth": 2147483648, "minHeight": 2147483647}]}})");
  ASSERT_TRUE(parsed) << parsed.error().chain();
  const WindowDefinition& w = parsed->windows.at(0);
  const WindowDefinition defaults;
  EXPECT_EQ(w.width, defaults.width);
  EXPECT_EQ(w.height, defaults.height);
  EXPECT_EQ(w.min_width, defaults.min_width);
  EXPECT_EQ(w.min_height, 2147483647);
}

}  // namespace
}  // namespace korvanta
