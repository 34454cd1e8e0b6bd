/*
 * Checks which bridge calls and pages the webview access rules admit, and how the main app's URL
 * patterns are generated. The rules tests load permission data and grants into an AccessControl,
 * ask it about a window label, a local or remote page and a URL, and compare the decision or the
 * error text. Most use the data embedded in the build, while two swap in a handwritten grant to
 * reach refusal and load errors. The last test first reads the embedded main app grant, then runs
 * the CMake generator script on temporary documents and compares the resulting pattern lists.
 */
#include "platform/webview/bridge/access_control.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/webview/engine/embedded_files.hpp"

namespace korvanta::webview {
namespace {

// Walked by the test that expects both shipped grants to admit each entry. A command left out of
// this list gets no coverage there.
const std::vector<std::string> kShellCommands = {
    "desktop_get_state",           "desktop_update_preferences", "desktop_sync_remote_state",
    "desktop_show_control_center", "desktop_open_main_window",   "desktop_check_for_updates",
    "desktop_install_update",      "desktop_open_external_url",  "desktop_clear_deep_links",
};

// Loads both shipped grants together, so a test using these rules also notices when one grant
// admits a caller meant for the other.
AccessControl shipped_rules() {
  auto acl = AccessControl::load({
      .commands = embedded::permissions_commands(),
      .default_set = embedded::permissions_default_set(),
      .core = embedded::permissions_core(),
      .grants = {embedded::control_center_grant(), embedded::main_app_grant()},
  });
  EXPECT_TRUE(acl.has_value()) << acl.error().chain();
  return std::move(*acl);
}

#ifdef KORVANTA_DEV_CONTROL_CENTER
// Lets the tables state an expectation that depends on the build as plain data. The localhost rows
// expect admission when this is true and refusal when it is false, so they are exercised in both
// kinds of build.
constexpr bool kDevelopmentBuild = true;
#else
constexpr bool kDevelopmentBuild = false;
#endif

constexpr std::string_view kLocalPage = "korvanta-local://localhost/index.html";

// One table row, filled by position, so the field order must match the initialisers. The page test
// leaves key empty because admits_page takes no command.
struct Call {
  std::string key;
  std::string window;
  bool local;
  std::string url;
  bool admitted;
};

// The test document's origins are https://app.korvanta.test and, in development builds only,
// http://localhost:3000.
TEST(AccessControl, AdmitsACallOnlyWhenAGrantMatchesTheWindowThePageKindAndTheUrl) {
  const auto acl = shipped_rules();
  const std::vector<Call> calls = {
      {"desktop_sync_remote_state", "main-app", false, "https://app.korvanta.test/dashboard", true},
      {"desktop_sync_remote_state", "main-app", false, "https://www.app.korvanta.test/dashboard?x=1", true},
      {"desktop_sync_remote_state", "main-app", false, "http://localhost:3000/login", kDevelopmentBuild},
      {"desktop_install_update", "main-app", false, "https://app.korvanta.test/", true},
      {"desktop_update_preferences", "main-app", false, "https://app.korvanta.test/", true},
      // Same host over plain http, another port, a look-alike host, another site.
      {"desktop_sync_remote_state", "main-app", false, "http://app.korvanta.test/dashboard", false},
      {"desktop_sync_remote_state", "main-app", false, "https://app.korvanta.test:8443/dashboard", false},
      {"desktop_sync_remote_state", "main-app", false, "https://localhost:3000/", false},
      {"desktop_sync_remote_state", "main-app", false, "https://app.korvanta.test.evil.test/", false},
      {"event:listen", "main-app", false, "https://accounts.example.com/signin", false},
      {"desktop_sync_remote_state", "main-app", false, "not a url", false},
      // The main app grant admits no local page; the Control Center grant admits no remote page.
      {"desktop_get_state", "main-app", true, std::string(kLocalPage), false},
      {"desktop_get_state", "control-center", false, "https://app.korvanta.test/", false},
      // Toolkit operations: events and queries for both, hide for the Control Center only.
      {"event:listen", "control-center", true, std::string(kLocalPage), true},
      {"event:unlisten", "control-center", true, std::string(kLocalPage), true},
      {"event:listen", "main-app", false, "https://app.korvanta.test/", true},
      {"window:toggle_maximize", "main-app", false, "https://app.korvanta.test/", true},
      {"window:is_visible", "control-center", true, std::string(kLocalPage), true},
      {"app:version", "control-center", true, std::string(kLocalPage), true},
      {"window:hide", "control-center", true, std::string(kLocalPage), true},
      {"window:hide", "main-app", false, "https://app.korvanta.test/", false},
      {"window:show", "control-center", true, std::string(kLocalPage), false},
      {"window:close", "control-center", true, std::string(kLocalPage), false},
      {"window:minimize", "control-center", true, std::string(kLocalPage), false},
      // Names outside the grants, a name differing in case, a window of another label.
      {"store:get", "control-center", true, std::string(kLocalPage), false},
      {"desktop_get_State", "control-center", true, std::string(kLocalPage), false},
      {"desktop_get_state", "settings", true, std::string(kLocalPage), false},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.key + " from " + call.window + " at " + call.url);
    const auto decision = acl.check(call.key, {.window = call.window, .local = call.local, .url = call.url});
    // Compares only whether the call was admitted. The wording of a refusal is pinned by separate
    // tests.
    EXPECT_EQ(decision.has_value(), call.admitted);
  }
}

// Asks about the page alone, without a command. A window label that no grant lists, such as
// "another", is refused even at an origin the main app may show.
TEST(AccessControl, KnowsWhichPagesEachWindowIsMeantToShow) {
  const auto acl = shipped_rules();
  const std::vector<Call> pages = {
      {"", "control-center", true, std::string(kLocalPage), true},
      {"", "control-center", false, "https://app.korvanta.test/", false},
      {"", "main-app", false, "https://app.korvanta.test/dashboard", true},
      {"", "main-app", false, "https://www.app.korvanta.test/", true},
      {"", "main-app", false, "https://accounts.example.com/signin", false},
      {"", "main-app", false, "http://localhost:3000/", kDevelopmentBuild},
      {"", "main-app", true, std::string(kLocalPage), false},
      {"", "another", false, "https://app.korvanta.test/", false},
  };
  for (const auto& page : pages) {
    EXPECT_EQ(acl.admits_page({.window = page.window, .local = page.local, .url = page.url}), page.admitted)
        << page.window << " " << page.url;
  }
}

TEST(AccessControl, AdmitsEveryShellCommandForBothGrants) {
  const auto acl = shipped_rules();
  for (const auto& command : kShellCommands) {
    SCOPED_TRACE(command);
    // Each window is paired with a page its own grant accepts, so a failure here points at the
    // command's permission and not at the caller.
    EXPECT_TRUE(
        acl.check(command, {.window = "control-center", .local = true, .url = kLocalPage}).has_value());
    EXPECT_TRUE(
        acl.check(command, {.window = "main-app", .local = false, .url = "https://app.korvanta.test/"})
            .has_value());
  }
}

TEST(AccessControl, RefusalNamesTheCommandTheWindowAndTheUrl) {
  // The rules are a temporary destroyed at the end of this statement, while the decision is read
  // afterwards. The error therefore has to own its text and must not refer back into the rules.
  const auto decision = shipped_rules().check(
      "desktop_get_state", {.window = "main-app", .local = false, .url = "http://evil.test/"});
  ASSERT_FALSE(decision.has_value());
  EXPECT_EQ(
      decision.error().message(),
      "command desktop_get_state not allowed on window \"main-app\", URL http://evil.test/ (not granted)");
}

TEST(AccessControl, ARefusingPermissionWinsOverAnAdmittingOne) {
  // Uses the default set plus one refusal of a single command, so both permissions apply to the
  // same caller.
  const std::string grant = R"({"identifier": "strict", "windows": ["control-center"], "local": true,
    "permissions": ["default", "deny-desktop-install-update"]})";
  auto acl = AccessControl::load({embedded::permissions_commands(),
                                  embedded::permissions_default_set(),
                                  embedded::permissions_core(),
                                  {grant}});
  ASSERT_TRUE(acl.has_value()) << acl.error().chain();
  const Caller caller{.window = "control-center", .local = true, .url = kLocalPage};
  // Shows that the grant loads and matches this caller. Without this check, the refusal below
  // could come from a grant that never applied.
  EXPECT_TRUE(acl->check("desktop_get_state", caller).has_value());
  const auto refused = acl->check("desktop_install_update", caller);
  ASSERT_FALSE(refused.has_value());
  // The "(denied)" marker separates an explicit refusal from "(not granted)", which is reported
  // when nothing admits the call.
  EXPECT_NE(refused.error().message().find("(denied)"), std::string::npos);
}

TEST(AccessControl, RejectsInconsistentPermissionData) {
  // Each grant is meant to fail for one reason, and message is a fragment of the expected error.
  // The repeated identifier needs its own case because many JSON parsers, nlohmann's default
  // included, accept a duplicate key and keep the last value.
  struct Case {
    std::string name;
    std::string grant;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown permission", R"({"identifier": "g", "windows": ["w"], "permissions": ["allow-everything"]})",
       "unknown permission `allow-everything`"},
      {"bad pattern",
       R"({"identifier": "g", "windows": ["w"], "remote": ["not a pattern"], "permissions": []})",
       "invalid URL pattern \"not a pattern\""},
      {"no windows", R"({"identifier": "g", "permissions": []})", "missing `windows`"},
      {"key twice", R"({"identifier": "g", "identifier": "h", "windows": [], "permissions": []})",
       "failed to parse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto acl = AccessControl::load({embedded::permissions_commands(),
                                    embedded::permissions_default_set(),
                                    embedded::permissions_core(),
                                    {c.grant}});
    ASSERT_FALSE(acl.has_value());
    // Searches the whole chain, not just the outermost message, so the fragment may come from an
    // underlying cause.
    EXPECT_NE(acl.error().chain().find(c.message), std::string::npos) << acl.error().chain();
  }
}

// The main app grant is written at build time from the document's remoteOrigin and devOrigin.
std::vector<std::string> generated_patterns(const std::string& remote, const std::string& dev,
                                            bool development) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time apart. Calls within one process
  // reuse the name, which works because each call removes the directory before returning.
  const fs::path dir = fs::temp_directory_path() / ("korvanta-grant-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const nlohmann::json document{{"plugins", {{"korvanta", {{"remoteOrigin", remote}, {"devOrigin", dev}}}}}};
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before CMake reads it.
  std::ofstream(dir / "config.json") << document.dump();
  // CMake requires the -D definitions to come before -P. For a release build DEVELOPMENT is left
  // undefined instead of being set to OFF.
  const std::string command =
      std::string("\"") + KORVANTA_CMAKE_COMMAND + "\" -DDOCUMENT=" + (dir / "config.json").string() +
      " -DTEMPLATE=" + KORVANTA_MAIN_APP_GRANT + " -DOUTPUT=" + (dir / "grant.json").string() +
      (development ? " -DDEVELOPMENT=ON" : "") + " -P " + KORVANTA_GENERATE_GRANT + " 2>/dev/null";
  // A non-fatal check, because GoogleTest's ASSERT macros cannot be used in a function that
  // returns a value.
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir / "grant.json");
  std::stringstream text;
  text << in.rdbuf();
  // The text is already in memory, so the directory can go before parsing. It is then gone even if
  // parse or at throws on bad output.
  fs::remove_all(dir);
  return nlohmann::json::parse(text.str()).at("remote").get<std::vector<std::string>>();
}

TEST(MainAppGrant, HoldsTheDocumentsOriginsFixedAtBuildTime) {
  const auto embedded_grant = nlohmann::json::parse(embedded::main_app_grant());
  std::vector<std::string> embedded{"https://app.korvanta.test/*", "https://www.app.korvanta.test/*"};
  if (kDevelopmentBuild) embedded.emplace_back("http://localhost:3000/*");
  EXPECT_EQ(embedded_grant.at("remote").get<std::vector<std::string>>(), embedded);

  struct Case {
    std::string remote;
    std::string dev;
    std::vector<std::string> patterns;
  };
  const std::vector<Case> cases = {
      {"https://Korvanta.Cloud",
       "http://localhost:3000",
       {"https://korvanta.cloud/*", "https://www.korvanta.cloud/*", "http://localhost:3000/*"}},
      {"https://staging.korvanta.cloud:8443/app?x#y",
       "http://127.0.0.1:5173/",
       {"https://staging.korvanta.cloud:8443/*", "https://www.staging.korvanta.cloud:8443/*",
        "http://127.0.0.1:5173/*"}},
      {"https://korvanta.cloud:443",
       "not a url",
       {"https://korvanta.cloud/*", "https://www.korvanta.cloud/*"}},
      // An address has no "www." variant.
      {"http://10.0.0.7:8080", "http://[::1]:3000", {"http://10.0.0.7:8080/*", "http://[::1]:3000/*"}},
      {"https://[2001:db8::1]", "", {"https://[2001:db8::1]/*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    EXPECT_EQ(generated_patterns(c.remote, c.dev, true), c.patterns);
  }
  // A release build grants the remote origin only: the development origin is a plain-http port that any
  // local process may listen on. A remote origin that is itself local (a demo build) stays granted.
  EXPECT_EQ(generated_patterns("https://korvanta.cloud", "http://localhost:3000", false),
            (std::vector<std::string>{"https://korvanta.cloud/*", "https://www.korvanta.cloud/*"}));
  EXPECT_EQ(generated_patterns("http://localhost:3000", "http://localhost:3000", false),
            (std::vector<std::string>{"http://localhost:3000/*", "http://www.localhost:3000/*"}));
}

}  // namespace
}  // namespace korvanta::webview
