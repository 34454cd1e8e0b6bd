/*
 * Checks, for a web page served out of built-in files, what a request resolves to, which call
 * arguments are accepted, how replies and events are written as JSON or script text, and what a
 * suggested download name is reduced to. The larger tests are tables of input and expected result
 * walked in a loop, so a new rule usually means a new row. The tests share no mutable state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <array>

#include "platform/webview/assets.hpp"
#include "platform/webview/bridge.hpp"
#include "platform/webview/download_name.hpp"

namespace korvanta::webview {
namespace {

// The upper-case SVG extension makes the type lookup ignore case, while the path must still match
// and come back exactly as written here.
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
  // A missing script is answered with the index as text/html, not with an error, so the path and
  // type have to be checked together.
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
  // A null data pointer, rather than zero length, is the sign that nothing was found.
  EXPECT_EQ(Assets(files).resolve("/elsewhere").bytes.data(), nullptr);
  EXPECT_EQ(mime_type_for("/no-extension"), "application/octet-stream");
}

TEST(Bridge, CallArgumentsMustBeOneBoundedJsonObject) {
  struct Case {
    // Owns its characters because several rows are built from temporaries; a view would dangle
    // inside the loop.
    std::string text;
    bool ok;
    std::string_view error;
  };
  // The outer object counts as one level, so depth 64 gives 63 square brackets inside it and is
  // the deepest input accepted.
  const auto nested = [](int depth, std::string_view inner = "") {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(inner) + std::string(depth - 1, ']') + "}";
  };
  // Eleven characters before the filler and two after make this 1 MiB + 13 bytes. The last row
  // cuts it to 1 MiB - 2 and closes it again with two, landing exactly on the limit, which is
  // still allowed.
  const std::string padded = R"({"route": ")" + std::string(1024 * 1024, 'x') + R"("})";
  for (const auto& c : std::initializer_list<Case>{
           {"", true, ""},
           {"null", true, ""},
           {R"({"route": "/desktop"})", true, ""},
           {"[1, 2]", false, "invalid args for command desktop_open_main_window: expected an object"},
           {R"({"route": 1, "route": 2})", false, "invalid args for command desktop_open_main_window"},
           {"{", false, "invalid args for command desktop_open_main_window"},
           {nested(64), true, ""},
           {nested(65), false,
            "invalid args for command desktop_open_main_window: the arguments nest deeper"},
           // Far too deep for the stack were it parsed by recursion; refused before parsing.
           {nested(500'000), false,
            "invalid args for command desktop_open_main_window: the arguments nest"},
           // Brackets inside strings are text, not nesting.
           {nested(60, R"("[[[[[[[[[[\"{{{{{{{{{{")"), true, ""},
           {padded, false,
            "invalid args for command desktop_open_main_window: the arguments are larger than 1 MiB"},
           {padded.substr(0, 1024 * 1024 - 2) + R"("})", true, ""},
       }) {
    // Shortened because some inputs run to a million characters.
    SCOPED_TRACE(c.text.substr(0, 80));
    const auto args = parse_call_args("desktop_open_main_window", c.text);
    // Must stop the test on a mismatch: the lines below read the value or the error according to
    // c.ok, and only the matching one exists.
    ASSERT_EQ(args.has_value(), c.ok);
    if (c.ok) {
      // Empty text and null also end up as an object, so a command handler need not treat them
      // apart.
      EXPECT_TRUE(args->is_object());
    } else {
      // Matches a prefix only, leaving any detail after it free to change.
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
  // JSON escaping changes the quote but leaves the closing tag as it was; escaping its slash would
  // fail here.
  EXPECT_NE(script.find(R"("odd\"label</script>")"), std::string::npos);
  EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);

  // U+2028 and U+2029 ended JavaScript string literals in older engines; they travel escaped.
  const std::string dispatch = event_dispatch_script("e", nlohmann::json("a\u2028b\"c"));
  // The raw string looks for a literal backslash and u2028, whereas the input above holds the
  // character itself.
  EXPECT_NE(dispatch.find(R"(a\u2028b\"c)"), std::string::npos) << dispatch;

  EXPECT_NE(make_page_token(), make_page_token());
  EXPECT_EQ(make_page_token().size(), 32u);
  EXPECT_EQ(nlohmann::json::parse(reply_error("boom")), (nlohmann::json{{"error", "boom"}}));
  EXPECT_EQ(nlohmann::json::parse(reply_ok({{"a", 1}})), (nlohmann::json{{"ok", {{"a", 1}}}}));

  // Records reach the page with their keys in the order the shell wrote them, not sorted.
  const auto record = nlohmann::ordered_json::parse(R"({"isNativeDesktop":true,"canInstall":false})");
  // Compared as text, since parsing into nlohmann::json sorts keys and would hide a lost order.
  EXPECT_EQ(reply_ok(record), R"({"ok":{"isNativeDesktop":true,"canInstall":false}})");
  EXPECT_NE(event_dispatch_script("e", record).find(R"({"isNativeDesktop":true,"canInstall":false})"),
            std::string::npos);
}

TEST(Downloads, OfferTheSuggestedNameOnlyAsOneSafeFileName) {
  // Both slash styles separate folders, and dots and spaces are trimmed from the ends, so ".."
  // leaves nothing and becomes "download". Control characters turn into underscores, and invalid
  // UTF-8 ends the name where it starts. The limit is 255 bytes, extension included: 254 letters
  // plus a two-byte é make 256, so the whole é goes.
  const std::pair<std::string, std::string> cases[] = {
      {"invoice-2026-03.pdf", "invoice-2026-03.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\kube.conf", "kube.conf"},
      {".ssh", "ssh"},
      {"..", "download"},
      {"", "download"},
      {"  key\n.pem. ", "key_.pem"},
      {"cl\xc3\xa9.txt", "cl\xc3\xa9.txt"},
      {"bad\xff\xfe.txt", "bad"},
      {std::string(300, 'a') + ".txt", std::string(255, 'a')},
      // Cut at a character, not inside one.
      {std::string(254, 'a') + "\xc3\xa9", std::string(254, 'a')},
  };
  for (const auto& [suggested, name] : cases) EXPECT_EQ(safe_download_name(suggested), name) << suggested;
}

}  // namespace
}  // namespace korvanta::webview
