// The bridge's wire format: call arguments, event names, the injected and dispatch scripts, replies.
#include "platform/webview/bridge/wire.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace korvanta::webview {
namespace {

TEST(Bridge, CallArgumentsMustBeOneBoundedJsonObject) {
  struct Case {
    std::string text;
    bool ok;
    std::string_view error;
  };
  const auto nested = [](int depth, std::string_view inner = "") {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(inner) + std::string(depth - 1, ']') + "}";
  };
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
           {nested(500'000), false, "invalid args for command desktop_open_main_window: the arguments nest"},
           // Brackets inside strings are text, not nesting.
           {nested(60, R"("[[[[[[[[[[\"{{{{{{{{{{")"), true, ""},
           {padded, false,
            "invalid args for command desktop_open_main_window: the arguments are larger than 1 MiB"},
           {padded.substr(0, 1024 * 1024 - 2) + R"("})", true, ""},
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
