/*
 * Checks how the shell builds its runtime state at start-up and how the holder guards it
 * afterwards. The start-up tests put a state file in the shell's data directory, set the
 * launch-at-login answer, call start() and compare the holder's snapshot with a first-start state
 * plus the changes a case expects. File and answer must be in place before start(), which is when
 * they are read. The later tests call the holder directly: update and snapshot go through one
 * lock, and an exception thrown inside it makes the next use end the process.
 */
#include "shell/state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "shell_harness.hpp"

namespace korvanta {
namespace {

using nlohmann::json;
using test_support::StartedShell;
using test_support::write_text;

// Begins with a default record turned into JSON, so that a case breaks or sets just the keys it
// names and the rest of the record stays readable. The result is wrapped under "desktop", the key
// the shell looks for in its state file.
json stored_document(const std::function<void(json&)>& change) {
  json desktop = to_json_value(StoredDesktopState{});
  change(desktop);
  return json{{"desktop", desktop}};
}

TEST(InitializeRuntimeState, WithoutAStateFileStartsFromTheInitialStateAndTheAutostartAnswer) {
  StartedShell shell;
  shell.app.launch_at_login_.enabled = true;
  ASSERT_TRUE(shell.start());
  // Autostart comes from the launch-at-login query and not from create(), so it is set on the
  // expected state separately.
  auto expected = DesktopRuntimeState::create("https://app.korvanta.test", "http://localhost:3000", "0.1.0");
  expected.autostart_enabled = true;
  EXPECT_EQ(shell.holder().snapshot(), expected);
  EXPECT_EQ(shell.holder().last_native_notification_id(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(shell.state_file()));  // reading creates nothing
}

// Each row pairs a file with the difference it makes to a first-start state. An empty lambda
// therefore means that what the row stored was not taken over.
TEST(InitializeRuntimeState, TakesTheStoredStateThroughTheRouteRules) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(DesktopRuntimeState&)> expected;  // applied to the state of a first start
    std::optional<std::string> last_alerted;
  };
  // Long enough to show that start-up takes the stored list over whole and in order, without
  // cutting it to a shorter length.
  const std::vector<std::string> thirty_links = [] {
    std::vector<std::string> links;
    for (int i = 0; i < 30; ++i) links.push_back("korvanta://link/" + std::to_string(i));
    return links;
  }();
  const Case cases[] = {
      {"not JSON", "{\"desktop\": ", [](auto&) {}, std::nullopt},
      {"no pendingDeepLinks: every stored field at its default", stored_document([](json& d) {
                                                                   // One missing key makes the whole record count as
                                                                   // default: the 9 and "n1" set next are readable
                                                                   // values, yet the row expects neither of them in the
                                                                   // started state.
                                                                   d.erase("pendingDeepLinks");
                                                                   d["unreadCount"] = 9;
                                                                   d["lastNativeNotificationId"] = "n1";
                                                                 }).dump(),
       [](auto&) {}, std::nullopt},
      {"channel in capitals", stored_document([](json& d) { d["updaterChannel"] = "BETA"; }).dump(),
       [](auto&) {}, std::nullopt},
      {"beta channel", stored_document([](json& d) { d["updaterChannel"] = "beta"; }).dump(),
       [](auto& s) { s.updater_channel = "beta"; }, std::nullopt},
      {"unknown Control Center routes", stored_document([](json& d) {
                                          // Neither value is taken over: "/desktop/other" has the
                                          // right prefix but is no known route, so a prefix alone
                                          // is not enough.
                                          d["currentDesktopRoute"] = "/desktop/other";
                                          d["defaultDesktopRoute"] = "/settings";
                                        }).dump(),
       [](auto&) {}, std::nullopt},
      {"known routes, trimmed", stored_document([](json& d) {
                                  // The blanks around the first and third route, a tab among them,
                                  // are removed before the route is judged; with them left on, the
                                  // comparison with the known routes would fail.
                                  d["currentDesktopRoute"] = " /desktop/links";
                                  d["defaultDesktopRoute"] = "/desktop/settings";
                                  d["lastRemoteRoute"] = "\t/dashboard/instances ";
                                }).dump(),
       [](auto& s) {
         s.current_desktop_route = "/desktop/links";
         s.default_desktop_route = "/desktop/settings";
         s.last_remote_route = "/dashboard/instances";
       },
       std::nullopt},
      {"a desktop route as the remote route",
       stored_document([](json& d) { d["lastRemoteRoute"] = "/desktop"; }).dump(), [](auto&) {},
       std::nullopt},
      {"counts, flags and lists as stored", stored_document([&](json& d) {
                                              // Counts are not clamped at start-up: the -4 is
                                              // expected back as -4.
                                              d["unreadCount"] = -4;
                                              d["criticalAlertCount"] = 2;
                                              d["authRequired"] = true;
                                              d["hideToTray"] = false;
                                              d["notificationsEnabled"] = false;
                                              d["pendingDeepLinks"] = thirty_links;
                                              d["lastNativeNotificationId"] = "n1";
                                            }).dump(),
       [&](auto& s) {
         s.unread_count = -4;
         s.critical_alert_count = 2;
         s.auth_required = true;
         s.hide_to_tray = false;
         s.notifications_enabled = false;
         s.pending_deep_links = thirty_links;
       },
       "n1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new shell for every row, so that no file or state from the row before can reach this one.
    StartedShell shell;
    shell.app.launch_at_login_.enabled = true;
    write_text(shell.state_file(), c.file);
    ASSERT_TRUE(shell.start());
    auto expected =
        DesktopRuntimeState::create("https://app.korvanta.test", "http://localhost:3000", "0.1.0");
    expected.autostart_enabled = true;
    c.expected(expected);
    EXPECT_EQ(shell.holder().snapshot(), expected);
    // The last notification id is kept beside the state, not in it, so the snapshot comparison
    // above does not cover it.
    EXPECT_EQ(shell.holder().last_native_notification_id(), c.last_alerted);
  }
}

// A state file the shell cannot use starts it with the defaults, and is kept beside the new file,
// untouched, under a damaged name: nothing the user had is lost without a copy.
TEST(StartWithADamagedStateFile, StartsWithTheDefaultsAndKeepsTheFileAside) {
  // Indented output, so the 40 characters cut off for the truncated case take the closing braces
  // with them and the rest no longer parses.
  const std::string good = stored_document([](json& d) { d["unreadCount"] = 3; }).dump(2);
  struct Case {
    const char* name;
    // Receives the path because each row runs against its own shell, whose data directory is not
    // known when the table is built.
    std::function<void(const std::filesystem::path& state_file)> make;
    bool damaged = true;
    std::int32_t unread_count = 0;  // as started
  };
  // The inner lambda copies the content: it runs in the loop below, long after this call's
  // parameter is gone.
  const auto file = [](std::string content) {
    return [content](const std::filesystem::path& state_file) { write_text(state_file, content); };
  };
  // The count out of range is 2147483648, one above the largest signed 32-bit value, so it is a
  // valid JSON number that does not fit the field. The deeply nested row has no "desktop" key,
  // which the {"other": 1} row shows to be acceptable, so its depth alone makes it damaged.
  const Case cases[] = {
      {"truncated", file(good.substr(0, good.size() - 40))},
      {"garbage", file("\x89PNG\r\n\x1a\n garbage")},
      {"wrong types", file(stored_document([](json& d) { d["hideToTray"] = "no"; }).dump())},
      {"a count out of range",
       file(stored_document([](json& d) { d["unreadCount"] = 2147483648LL; }).dump())},
      {"50 MB", file(R"({"pad": ")" + std::string(50 * 1024 * 1024, ' ') + R"(", "desktop": {}})")},
      {"a symbolic link",
       [&](const std::filesystem::path& state_file) {
         // The link's target is a perfectly readable record, so this row shows that the link
         // itself is refused. The target name is relative and resolves in the link's own
         // directory.
         write_text(state_file.parent_path() / "elsewhere.json", good);
         std::filesystem::create_symlink("elsewhere.json", state_file);
       }},
      {"a directory", [](const std::filesystem::path& state_file) { write_text(state_file / "x", ""); }},
      {"nested too deep", file(R"({"x": )" + std::string(200, '[') + std::string(200, ']') + "}")},
      {"no desktop key: not damaged", file(R"({"other": 1})"), false},
      {"a readable record: not damaged", file(good), false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartedShell shell;
    shell.app.launch_at_login_.enabled = true;
    c.make(shell.state_file());
    struct stat before {};
    // lstat describes a symbolic link itself and does not follow it, so the same inode check works
    // for files, links and directories. It must run before start(), which moves the entry away.
    ASSERT_EQ(::lstat(shell.state_file().c_str(), &before), 0);
    ASSERT_TRUE(shell.start());

    auto expected =
        DesktopRuntimeState::create("https://app.korvanta.test", "http://localhost:3000", "0.1.0");
    expected.autostart_enabled = true;
    expected.unread_count = c.unread_count;
    EXPECT_EQ(shell.holder().snapshot(), expected);

    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(shell.data())) {
      // The name is matched by its prefix alone; what follows "damaged-" is left open here.
      if (entry.path().filename().string().starts_with("desktop-shell.json.damaged-"))
        kept.push_back(entry.path());
    }
    if (!c.damaged) {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    struct stat after {};
    ASSERT_EQ(::lstat(kept[0].c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, link or directory, moved and not rewritten
    EXPECT_EQ(after.st_size, before.st_size);

    // The first save writes a new file and leaves the copy alone.
    ASSERT_TRUE(shell.apply([](DesktopRuntimeState& s) { s.unread_count = 1; }));
    EXPECT_EQ(shell.saved()["unreadCount"], 1);
    EXPECT_EQ(::lstat(kept[0].c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

TEST(InitializeRuntimeState, FailsWhenLaunchAtLoginCannotBeRead) {
  StartedShell shell;
  // The query failure makes start() itself fail, with the cause appended to the message, instead
  // of starting with a guessed autostart value.
  shell.app.launch_at_login_.fail_query = true;
  auto started = shell.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().chain(),
            "failed to read desktop autostart state: autostart directory unreadable");
}

TEST(DesktopShellState, UpdateChangesTheStateInPlaceAndHandsOutStampedCopies) {
  StartedShell shell;
  ASSERT_TRUE(shell.start());
  // Both changes land in the same state: the second copy still has the 3 set here, while this copy
  // keeps is_online true because it was taken before the second change.
  auto first = shell.holder().update([](DesktopRuntimeState& s) { s.unread_count = 3; });
  auto second = shell.holder().update([](DesktopRuntimeState& s) { s.is_online = false; });
  // Just the order of the revisions is promised, not their values or the step between them.
  EXPECT_LT(first.revision.value, second.revision.value);
  EXPECT_EQ(first.unread_count, 3);
  EXPECT_TRUE(first.is_online);
  EXPECT_EQ(second.unread_count, 3);
  EXPECT_EQ(shell.holder().snapshot(), second);
  first.unread_count = 99;  // a copy: the holder does not see it
  EXPECT_EQ(shell.holder().snapshot().unread_count, 3);
  EXPECT_TRUE(shell.app.events_.sent().empty());  // update neither saves nor broadcasts
  EXPECT_FALSE(std::filesystem::exists(shell.state_file()));

  EXPECT_FALSE(shell.holder().quitting());
  shell.holder().set_quitting();
  EXPECT_TRUE(shell.holder().quitting());
}

TEST(DesktopShellStateDeathTest, AFailureInsideTheRuntimeLockStopsEveryLaterUser) {
  // In this style the child process runs the test again from its beginning instead of continuing
  // from a fork, so the throw below is repeated there before the dying call is reached.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StartedShell shell;
  ASSERT_TRUE(shell.start());
  // The exception still reaches the caller of update; the lock is marked as broken on its way out.
  EXPECT_THROW(shell.holder().update([](DesktopRuntimeState&) { throw std::runtime_error("in the middle"); }),
               std::runtime_error);
  // The anchors require this line to be all that is written to standard error. The death happens
  // in a child process, so the checks below can still run here.
  EXPECT_DEATH(shell.holder().snapshot(), "^desktop runtime lock poisoned\n$");
  EXPECT_DEATH(shell.holder().update([](DesktopRuntimeState&) {}), "desktop runtime lock poisoned");
  EXPECT_DEATH((void)apply_runtime_state(shell.app, DesktopRuntimeState{}), "desktop runtime lock poisoned");
}

TEST(GuardedDeathTest, NamesTheSiteThatFindsItBroken) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Guarded<int> value(1);
  EXPECT_EQ(value.with("unused", [](int& v) { return ++v; }), 2);
  // The type of the exception does not matter. The text is "unused" because the lock is still
  // intact when this call takes it.
  EXPECT_THROW(value.with("unused", [](int&) -> int { throw std::bad_alloc(); }), std::bad_alloc);
  // The text printed belongs to the call that finds the lock broken, not to the one that broke it,
  // so each caller can name its own place.
  EXPECT_DEATH(value.with("desktop runtime notification lock poisoned", [](int& v) { return v; }),
               "^desktop runtime notification lock poisoned\n$");
}

}  // namespace
}  // namespace korvanta
