#include <gtest/gtest.h>

#include <array>

#include "platform/webview/assets.hpp"
#include "platform/webview/bridge.hpp"

namespace korvanta::webview {
namespace {

constexpr std::array<embedded::EmbeddedFile, 5> kPage{{
    {"/index.html", "<!doctype html>"},
    {"/assets/index-3f2a.js", "export {}"},
    {"/assets/index-9c1d.css", "body{}"},
    {"/assets/Geist.woff2", "font"},
    {"/favicon.SVG", "<svg/>"},
}};

TEST(Assets, ServesKnownFilesWithTheirTypeAndEverythingElseAsTheIndex) {
  const Assets assets(kPage);
  struct Case {
    std::string_view request;
    std::string_view served;
    std::string_view type;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"/", "/index.html", "text/html"},
           {"/index.html", "/index.html", "text/html"},
           {"/assets/index-3f2a.js", "/assets/index-3f2a.js", "text/javascript"},
           {"/assets/index-9c1d.css", "/assets/index-9c1d.css", "text/css"},
           {"/assets/Geist.woff2", "/assets/Geist.woff2", "font/woff2"},
           {"/favicon.SVG", "/favicon.SVG", "image/svg+xml"},
           // Client-side routes and names that are not there.
           {"/desktop/settings", "/index.html", "text/html"},
           {"/assets/index-0000.js", "/index.html", "text/html"},
           {"/assets/../index.html", "/index.html", "text/html"},
       }) {
    SCOPED_TRACE(c.request);
    const Asset asset = assets.resolve(c.request);
    EXPECT_EQ(asset.path, c.served);
    EXPECT_EQ(asset.mime_type, c.type);
  }
  EXPECT_EQ(assets.resolve("/assets/index-3f2a.js").bytes, "export {}");
}

TEST(Assets, AnswersNothingWithoutAnIndex) {
  const std::array<embedded::EmbeddedFile, 1> files{{{"/app.js", "x"}}};
  EXPECT_FALSE(Assets(files).has_index());
  EXPECT_EQ(Assets(files).resolve("/elsewhere").bytes.data(), nullptr);
  EXPECT_EQ(mime_type_for("/no-extension"), "application/octet-stream");
}

TEST(Bridge, CallArgumentsMustBeOneJsonObject) {
  struct Case {
    std::string_view text;
    bool ok;
    std::string_view error;
  };
  // An object holding arrays: `depth` levels in all.
  const auto nested = [](std::size_t depth) {
    return R"({"a": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  const std::string deepest_accepted = nested(128);
  const std::string too_deep = nested(129);
  const std::string far_too_deep = nested(1'000'000);  // copying or writing it would exhaust the stack
  for (const auto& c : std::initializer_list<Case>{
           {"", true, ""},
           {"null", true, ""},
           {R"({"route": "/desktop"})", true, ""},
           {"[1, 2]", false, "invalid args for command desktop_open_main_window: expected an object"},
           {R"({"route": 1, "route": 2})", false, "invalid args for command desktop_open_main_window"},
           {"{", false, "invalid args for command desktop_open_main_window"},
           {deepest_accepted, true, ""},
           {too_deep, false,
            "invalid args for command desktop_open_main_window: nested deeper than 128 levels"},
           {far_too_deep, false,
            "invalid args for command desktop_open_main_window: nested deeper than 128 levels"},
       }) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const auto args = parse_call_args("desktop_open_main_window", c.text);
    ASSERT_EQ(args.has_value(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(args->is_object());
    } else {
      EXPECT_EQ(args.error().message().rfind(c.error, 0), 0u) << args.error().message();
    }
  }
}

TEST(Bridge, EventNamesAreLimitedToASafeAlphabet) {
  for (const auto name : {"korvanta://state-changed", "a_b", "Tab-1/x:y"})
    EXPECT_TRUE(valid_event_name(name));
  for (const auto name : {"", "a b", "x\"y", "a.b", "ü"}) EXPECT_FALSE(valid_event_name(name)) << name;
}

TEST(Bridge, ScriptsCarryPageDataOnlyAsEscapedJson) {
  const std::string script = bridge_script("0123abcd", "odd\"label</script>");
  EXPECT_NE(script.find("\"0123abcd\""), std::string::npos);
  EXPECT_NE(script.find(R"("odd\"label</script>")"), std::string::npos);
  EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);

  // U+2028 and U+2029 ended JavaScript string literals in older engines; they travel escaped.
  const std::string dispatch = event_dispatch_script("e", nlohmann::json("a\u2028b\"c"));
  EXPECT_NE(dispatch.find(R"(a\u2028b\"c)"), std::string::npos) << dispatch;

  EXPECT_NE(make_page_token(), make_page_token());
  EXPECT_EQ(make_page_token().size(), 32u);
  EXPECT_EQ(nlohmann::json::parse(reply_error("boom")), (nlohmann::json{{"error", "boom"}}));
  EXPECT_EQ(nlohmann::json::parse(reply_ok({{"a", 1}})), (nlohmann::json{{"ok", {{"a", 1}}}}));

  // Records reach the page with their keys in the order the shell wrote them, not sorted.
  const auto record = nlohmann::ordered_json::parse(R"({"isNativeDesktop":true,"canInstall":false})");
  EXPECT_EQ(reply_ok(record), R"({"ok":{"isNativeDesktop":true,"canInstall":false}})");
  EXPECT_NE(event_dispatch_script("e", record).find(R"({"isNativeDesktop":true,"canInstall":false})"),
            std::string::npos);
}

}  // namespace
}  // namespace korvanta::webview
