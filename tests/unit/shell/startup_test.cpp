/*
 * Checks which launch arguments select the minimized mode, and what the setup hook leaves behind
 * for each mix of mode, stored record, start-up links, tray host and failing port. A hook test
 * first arranges the fakes inside a HookRun, then calls its run, which builds the shell over the
 * in-memory store and runs the hook on it. It then reads the results back from the fake windows,
 * the sent events, the deep link record and the holder's snapshot. Stored state and faults meant
 * for the start have to be in place before run.
 */
#include "shell/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fakes.hpp"

namespace korvanta {
namespace {

using fakes::FakeApp;
using nlohmann::json;

// The argument must match as a whole and in exact case, so "--minimized=true" and a link that
// merely contains the text stay Normal. Its position and repetition do not matter: it counts even
// as the first element, and an empty list is Normal.
TEST(LaunchMode, IsMinimizedOnlyForTheExactArgument) {
  struct Case {
    std::vector<const char*> args;
    LaunchMode mode;
  };
  const Case cases[] = {
      {{"/usr/bin/korvanta-desktop"}, LaunchMode::Normal},
      {{"/usr/bin/korvanta-desktop", "--minimized"}, LaunchMode::Minimized},
      {{"--minimized"}, LaunchMode::Minimized},
      {{"korvanta-desktop", "x", "--minimized", "--minimized"}, LaunchMode::Minimized},
      {{"korvanta-desktop", "--Minimized"}, LaunchMode::Normal},
      {{"korvanta-desktop", "-minimized"}, LaunchMode::Normal},
      {{"korvanta-desktop", "---minimized"}, LaunchMode::Normal},
      {{"korvanta-desktop", "--minimized=true"}, LaunchMode::Normal},
      {{"korvanta-desktop", "korvanta://desktop?--minimized"}, LaunchMode::Normal},
      {{}, LaunchMode::Normal},
  };
  for (const Case& c : cases) {
    // The failure message names the last argument. The empty case needs its own branch, because
    // back() on an empty vector is undefined.
    EXPECT_EQ(launch_mode_from_arguments(c.args), c.mode) << (c.args.empty() ? "" : c.args.back());
  }
}

// Builds the shell as `run` does, over a store that holds `stored`, and runs the setup hook on it.
struct HookRun {
  FakeApp app;

  // Without a record the store holds no "desktop" key at all, which is how a first run looks.
  explicit HookRun(std::optional<json> stored = std::nullopt) {
    if (stored) app.store->set("desktop", *stored);
  }

  Status run(LaunchMode mode) {
    // A shell that cannot be built is returned the same way as a failing hook, so callers tell the
    // two apart with has_shell().
    if (auto created = app.create_shell(); !created) return created;
    // The default thread id matches no running thread, so without this on_loop_thread() would
    // answer false to the hook.
    app.loop_thread = std::this_thread::get_id();  // where the toolkit runs the hook
    return run_setup_hook(app, mode);
  }
};

json stored_state(std::string last_remote_route) {
  StoredDesktopState stored;
  stored.last_remote_route = std::move(last_remote_route);
  // The normal start test reads this value back from the snapshot, to see that the stored record
  // reached the shell.
  stored.hide_to_tray = false;
  return to_json_value(stored);
}

TEST(SetupHook, NormalStartOpensTheMainAppWindowAtTheStoredRouteAndBroadcasts) {
  HookRun run(stored_state("/dashboard/billing"));
  ASSERT_TRUE(run.run(LaunchMode::Normal));

  ASSERT_TRUE(run.app.has_shell());
  EXPECT_FALSE(run.app.holder().snapshot().hide_to_tray);
  // The address is the configured remote origin followed by the stored route.
  EXPECT_EQ(run.app.windows_.windows.at("main-app").url, "https://app.korvanta.test/dashboard/billing");
  // The close handler has to be the first window call of the start, ahead of creating or showing
  // anything.
  EXPECT_EQ(run.app.windows_.calls.front(), "on_close control-center");
  // The tray's connection and the opening apply once each, then the hook sends the state once more.
  const auto sent = run.app.events_.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent.back().first, "korvanta://state-changed");
  EXPECT_EQ(json::parse(sent.back().second)["lastRemoteRoute"], "/dashboard/billing");
  EXPECT_EQ(json::parse(sent.back().second)["trayConnected"], true);
}

TEST(SetupHook, FirstRunOpensTheDashboard) {
  HookRun run;
  ASSERT_TRUE(run.run(LaunchMode::Normal));
  EXPECT_EQ(run.app.windows_.windows.at("main-app").url, "https://app.korvanta.test/dashboard");
}

TEST(SetupHook, MinimizedStartShowsNoWindowAndStillBroadcasts) {
  HookRun run(stored_state("/dashboard/billing"));
  // The fake creates the Control Center hidden, so it is shown here first; otherwise the check
  // below would pass even if nothing hid it.
  run.app.windows_.windows.at("control-center").visible = true;
  ASSERT_TRUE(run.run(LaunchMode::Minimized));

  EXPECT_FALSE(run.app.windows_.exists("main-app"));
  EXPECT_FALSE(run.app.windows_.windows.at("control-center").visible);
  // Only the tray's connection is applied and saved before the hook's broadcast.
  ASSERT_EQ(run.app.events_.sent().size(), 2u);
  // Two events but one save: the closing broadcast sends the state without writing it again.
  EXPECT_EQ(run.app.store->saves, 1);
  EXPECT_TRUE(run.app.tray_.exists("korvanta-desktop"));
}

TEST(SetupHook, TrayConnectedSaysWhetherAHostShowsTheIconAndAMinimizedStartWithoutOneWaitsInTheTaskbar) {
  for (const bool host : {true, false}) {
    HookRun run(stored_state("/dashboard/billing"));
    run.app.tray_.host = host;
    ASSERT_TRUE(run.run(LaunchMode::Minimized));

    EXPECT_EQ(run.app.last_broadcast()["trayConnected"], host);
    EXPECT_FALSE(run.app.windows_.windows.at("control-center").visible);
    // This is an ASSERT because the lookup below throws when the window is missing.
    ASSERT_EQ(run.app.windows_.exists("main-app"), !host);
    if (!host) {
      const auto& main = run.app.windows_.windows.at("main-app");
      // The fake keeps visible and minimized apart: the window is shown, which gives it a taskbar
      // entry, yet stays minimized and without focus.
      EXPECT_TRUE(main.visible && main.minimized && !main.focused);
      EXPECT_EQ(main.url, "https://app.korvanta.test/dashboard/billing");
    }
  }
}

url::Url link(std::string_view text) { return url::parse(text).value(); }

TEST(SetupHook, StartUpLinksChooseTheFirstWindowInEitherModeAndAreHandledOnce) {
  for (const LaunchMode mode : {LaunchMode::Normal, LaunchMode::Minimized}) {
    HookRun run(stored_state("/dashboard/billing"));
    run.app.deep_links_.at_start =
        std::vector<url::Url>{link("korvanta://dashboard/instances"), link("korvanta://desktop/settings")};
    ASSERT_TRUE(run.run(mode));

    const auto state = run.app.holder().snapshot();
    // The newest link comes first: instances is handled, then settings, so settings heads the
    // list. Each appears once.
    EXPECT_EQ(state.pending_deep_links,
              (std::vector<std::string>{"korvanta://desktop/settings", "korvanta://dashboard/instances"}));
    // Both opened in order, the stored route not at all, and the Control Center left showing.
    EXPECT_EQ(run.app.windows_.windows.at("main-app").url, "https://app.korvanta.test/dashboard/instances");
    EXPECT_EQ(state.current_desktop_route, "/desktop/settings");
    EXPECT_TRUE(run.app.windows_.windows.at("control-center").visible);
    EXPECT_EQ(run.app.deep_links_.subscriptions, 1);
  }
}

TEST(SetupHook, OnlyANormalStartPreparesTheControlCenterAfterTheMainAppWindowsPage) {
  struct Case {
    LaunchMode mode;
    bool start_up_link;
    bool prepared;
  };
  const Case cases[] = {
      {LaunchMode::Normal, false, true},
      {LaunchMode::Normal, true, true},
      {LaunchMode::Minimized, false, false},
      {LaunchMode::Minimized, true, false},
  };
  for (const Case& c : cases) {
    HookRun run(stored_state("/dashboard/billing"));
    if (c.start_up_link) run.app.deep_links_.at_start = std::vector<url::Url>{link("korvanta://dashboard/x")};
    ASSERT_TRUE(run.run(c.mode));
    const auto& calls = run.app.windows_.calls;
    // The text must equal what FakeWindows::prepare_when_idle records, both labels included.
    // Counting also catches a second preparation in the same start.
    EXPECT_EQ(std::ranges::count(calls, "prepare control-center after main-app"), c.prepared ? 1 : 0)
        << (c.mode == LaunchMode::Normal ? "normal" : "minimized") << (c.start_up_link ? " with a link" : "");
  }
}

TEST(SetupHook, AStartUpLinkThatFailsIsSkippedAndReportedAndTheRestAreHandled) {
  HookRun run(stored_state("/dashboard/billing"));
  // The first opens the main app window, which cannot be created.
  run.app.windows_.fail_create = true;
  run.app.deep_links_.at_start =
      std::vector<url::Url>{link("korvanta://dashboard/x"), link("korvanta://desktop/settings")};
  // The start succeeds although the window was refused. With no link to open, the same refusal
  // ends the hook, as the table of failing steps shows.
  ASSERT_TRUE(run.run(LaunchMode::Normal));

  ASSERT_EQ(run.app.deep_links_.skipped.size(), 1u);
  EXPECT_EQ(run.app.deep_links_.skipped[0], "korvanta://dashboard/x: failed to create the shared app window");
  // The second link needs only the Control Center, which exists already, so refusing new windows
  // does not touch it.
  EXPECT_EQ(run.app.holder().snapshot().current_desktop_route, "/desktop/settings");
  EXPECT_TRUE(run.app.windows_.windows.at("control-center").visible);
  EXPECT_EQ(run.app.deep_links_.subscriptions, 1);
  EXPECT_EQ(run.app.last_broadcast()["trayConnected"], true);
}

TEST(SetupHook, WithoutStartUpLinksTheLaunchModeChoosesEvenWhenTheServiceFails) {
  HookRun run(stored_state("/dashboard/billing"));
  run.app.deep_links_.at_start = fail("the links could not be read");
  // An error from the link service counts as having no links, so the stored route opens and the
  // start still succeeds.
  ASSERT_TRUE(run.run(LaunchMode::Normal));
  EXPECT_EQ(run.app.windows_.windows.at("main-app").url, "https://app.korvanta.test/dashboard/billing");
  EXPECT_TRUE(run.app.holder().snapshot().pending_deep_links.empty());
}

TEST(SetupHook, LaterLinksAreHandledInOrderAndOneFailureDoesNotStopTheRest) {
  HookRun run;
  // A minimized start with a tray host leaves the main app window uncreated, so the first link
  // below has to create it and meets the refusal.
  ASSERT_TRUE(run.run(LaunchMode::Minimized));
  ASSERT_TRUE(run.app.deep_links_.subscriber);
  // The first opens the main app window, which cannot be created: its error is dropped.
  run.app.windows_.fail_create = true;
  run.app.deep_links_.subscriber({link("korvanta://dashboard/billing"), link("korvanta://desktop/links")});
  // The failed link is still in the pending list, as well as among the skipped ones.
  EXPECT_EQ(run.app.holder().snapshot().pending_deep_links,
            (std::vector<std::string>{"korvanta://desktop/links", "korvanta://dashboard/billing"}));
  EXPECT_EQ(run.app.holder().snapshot().current_desktop_route, "/desktop/links");
  EXPECT_TRUE(run.app.windows_.windows.at("control-center").visible);
  EXPECT_EQ(run.app.deep_links_.skipped,
            std::vector<std::string>{"korvanta://dashboard/billing: failed to create the shared app window"});
}

TEST(SetupHook, StopsAtTheFirstFailingStep) {
  struct Case {
    const char* name;
    std::function<void(HookRun&)> arrange;
    const char* message;
    // False only where building the shell itself fails, before the hook can run.
    bool shell_built;
  };
  const Case cases[] = {
      {"launch at login unreadable", [](HookRun& r) { r.app.launch_at_login_.fail_query = true; },
       "failed to read desktop autostart state", false},
      {"no control center", [](HookRun& r) { r.app.windows_.windows.clear(); },
       "control center window is not available", true},
      {"no default icon", [](HookRun& r) { r.app.icon.reset(); }, "desktop tray icon is not configured",
       true},
      {"tray refused", [](HookRun& r) { r.app.tray_.fail_create = true; }, "failed to create tray icon",
       true},
      {"main window refused", [](HookRun& r) { r.app.windows_.fail_create = true; },
       "failed to create the shared app window", true},
      {"state file unwritable", [](HookRun& r) { r.app.store->fail_save = true; },
       "failed to save desktop store", true},
      {"broadcast refused", [](HookRun& r) { r.app.events_.fail_from_now(); },
       "failed to emit desktop runtime state", true},
  };
  // Each case gets fresh fakes with a single fault, so the steps before the faulty one succeed and
  // the message identifies the step that stopped the start.
  for (const Case& c : cases) {
    HookRun run;
    c.arrange(run);
    auto status = run.run(LaunchMode::Normal);
    ASSERT_FALSE(status) << c.name;
    // The message expected is the shell's own, not the port's: a refused window says "no display"
    // in the fake but is reported as "failed to create the shared app window".
    EXPECT_EQ(status.error().message(), c.message) << c.name;
    EXPECT_EQ(run.app.has_shell(), c.shell_built) << c.name;
  }
}

}  // namespace
}  // namespace korvanta
