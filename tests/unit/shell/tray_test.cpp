/*
 * Checks the tray icon from its creation to what its menu, clicks and host changes do to the
 * windows and the state. build_tray hands the tray service a set of options with callbacks in
 * them; the tests keep those options through the fake service and call the callbacks as a desktop
 * would. Effects are then read from the fake windows, the holder's snapshot, the last broadcast
 * and the recorded exit requests. Nothing can be chosen or clicked before build_tray has
 * succeeded.
 */
#include "shell/tray.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "shell/startup.hpp"
#include "shell/windows.hpp"

namespace korvanta {
namespace {

using fakes::FakeApp;

TEST(BuildTray, CreatesTheIconWithTheApplicationsIconTheMenuAndTheTooltip) {
  FakeApp app;
  ASSERT_TRUE(build_tray(app));
  const TrayIconOptions& tray = *app.tray_.created;
  EXPECT_EQ(tray.id, "korvanta-desktop");
  EXPECT_EQ(tray.tooltip, "Korvanta");
  // The menu must not open on a primary click, because that click is used to show the Control
  // Center.
  EXPECT_FALSE(tray.menu_on_primary_click);
  EXPECT_EQ(tray.icon.rgba, app.icon->rgba);

  // The entries are flattened to text so that order, ids, labels and separators are compared at
  // once. An entry that is not an item becomes "---", and a disabled item would show up through
  // its " (off)" ending.
  std::vector<std::string> menu;
  for (const TrayMenuEntry& entry : tray.menu) {
    const auto* item = std::get_if<TrayMenuItem>(&entry);
    menu.push_back(item == nullptr ? "---" : item->id + " " + item->label + (item->enabled ? "" : " (off)"));
  }
  EXPECT_EQ(menu, (std::vector<std::string>{
                      "tray-open-control-center Open Control Center", "tray-open-main Open Main App", "---",
                      "tray-open-marketplace Marketplace", "tray-open-instances Instances",
                      "tray-open-notifications Notifications", "---", "tray-quit Quit Desktop"}));
}

TEST(BuildTray, FailsWithoutADefaultIconOrWhenTheTrayServiceRefuses) {
  FakeApp without_icon;
  without_icon.icon.reset();
  EXPECT_EQ(build_tray(without_icon).error().message(), "desktop tray icon is not configured");
  // The missing icon is noticed before the tray service is asked for anything.
  EXPECT_FALSE(without_icon.tray_.created);

  FakeApp refused;
  refused.tray_.fail_create = true;
  EXPECT_EQ(build_tray(refused).error().chain(), "failed to create tray icon: no session bus");
}

// The shell after start-up with its tray: the main app window was opened at /dashboard/billing, the
// Control Center shows /desktop/activity and the user's default desktop route is /desktop/launch.
struct TrayRun {
  FakeApp app;
  TrayRun() {
    // The default and current routes differ on purpose: a handler that merely showed the Control
    // Center where it was would leave /desktop/activity behind and be told apart from one that
    // opens the default.
    app.change_state([](DesktopRuntimeState& s) {
      s.default_desktop_route = "/desktop/launch";
      s.current_desktop_route = "/desktop/activity";
    });
    // Creates the "main-app" window that later tests look up with at(), which throws when it is
    // missing. EXPECT is used because the ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(open_remote_route(app, "/dashboard/billing"));
    EXPECT_TRUE(build_tray(app));
  }
  void choose(std::string_view item) { app.tray_.created->on_menu_item(item); }
  void click(TrayEvent event) { app.tray_.created->on_event(event); }
  DesktopRuntimeState state() { return app.holder().snapshot(); }
};

TEST(HandleTrayMenu, EachItemOpensWhatItsRowSays) {
  struct Case {
    const char* item;
    const char* last_remote_route;
    const char* current_desktop_route;
    const char* main_opened_at;  // null: the main app window is left alone
    bool control_center_shown;
  };
  // The Control Center row expects /desktop/launch, the default route, in place of the current
  // one. The last two rows name no known item, one of them by its capitals alone, and change
  // nothing.
  const Case cases[] = {
      {"tray-open-control-center", "/dashboard/billing", "/desktop/launch", nullptr, true},
      {"tray-open-main", "/dashboard/billing", "/desktop/activity", "/dashboard/billing", false},
      {"tray-open-marketplace", "/dashboard/marketplace", "/desktop/activity", "/dashboard/marketplace",
       false},
      {"tray-open-instances", "/dashboard/instances", "/desktop/activity", "/dashboard/instances", false},
      {"tray-open-notifications", "/dashboard/notifications", "/desktop/activity", "/dashboard/notifications",
       false},
      {"tray-open-other", "/dashboard/billing", "/desktop/activity", nullptr, false},
      {"Tray-Open-Main", "/dashboard/billing", "/desktop/activity", nullptr, false},
  };
  for (const Case& c : cases) {
    TrayRun run;
    // Starts from values that opening the main window has to overwrite: sign-in required, window
    // hidden, blank page. What still holds them afterwards was not touched.
    run.app.change_state([](DesktopRuntimeState& s) { s.auth_required = true; });
    auto& main = run.app.windows_.windows.at("main-app");
    main.visible = false;
    main.url = "about:blank";

    run.choose(c.item);
    const DesktopRuntimeState state = run.state();
    EXPECT_EQ(state.last_remote_route, c.last_remote_route) << c.item;
    EXPECT_EQ(state.current_desktop_route, c.current_desktop_route) << c.item;
    if (c.main_opened_at != nullptr) {
      EXPECT_EQ(main.url, std::string("https://app.korvanta.test") + c.main_opened_at) << c.item;
      EXPECT_TRUE(main.visible) << c.item;
      EXPECT_FALSE(state.auth_required) << c.item;
    } else {
      EXPECT_EQ(main.url, "about:blank") << c.item;
    }
    EXPECT_EQ(run.app.windows_.windows.at("control-center").visible, c.control_center_shown) << c.item;
    EXPECT_TRUE(run.app.exit_requests.empty());
  }
}

TEST(HandleTrayMenu, OpenMainAppWithNoRememberedRouteOpensTheDashboard) {
  // A bare FakeApp, because TrayRun would already have left /dashboard/billing as the remembered
  // route.
  FakeApp app;
  ASSERT_TRUE(build_tray(app));
  app.tray_.created->on_menu_item("tray-open-main");
  EXPECT_EQ(app.windows_.windows.at("main-app").url, "https://app.korvanta.test/dashboard");
}

TEST(HandleTrayMenu, QuitSetsQuittingBeforeAskingToExitSoClosesAndExitsGoAhead) {
  TrayRun run;
  // With hiding switched off, a close or exit would go ahead anyway and the last two checks would
  // prove nothing.
  ASSERT_TRUE(run.state().hide_to_tray);
  run.choose("tray-quit");
  EXPECT_TRUE(run.app.holder().quitting());
  EXPECT_EQ(run.app.exit_requests, std::vector<int>{0});
  // False means that the exit is not turned into hiding. Likewise a false request_close lets the
  // window close, whereas true in the next test means that it was hidden.
  EXPECT_FALSE(hide_instead_of_exiting(run.app));
  EXPECT_FALSE(run.app.windows_.request_close("main-app"));
}

TEST(HandleTrayHostChange, IsAppliedAndBroadcastAndAWindowHiddenInTheTrayComesBackWhenTheHostGoes) {
  TrayRun run;
  run.app.change_state([](DesktopRuntimeState& s) { s.tray_connected = true; });
  auto& main = run.app.windows_.windows.at("main-app");
  ASSERT_TRUE(run.app.windows_.request_close("main-app"));
  ASSERT_FALSE(main.visible);

  run.app.tray_.change_host(false);
  EXPECT_EQ(run.app.last_broadcast()["trayConnected"], false);
  EXPECT_FALSE(run.state().tray_connected);
  // The window returns minimized and without focus, so it can be reached again but does not push
  // itself in front of the user's work.
  EXPECT_TRUE(main.visible && main.minimized && !main.focused);

  // Back again: the window stays where it is, and the next close hides it once more.
  main.minimized = false;
  run.app.tray_.change_host(true);
  EXPECT_EQ(run.app.last_broadcast()["trayConnected"], true);
  EXPECT_TRUE(main.visible && !main.minimized);
  // Shows that the connected host is taken into account anew: closing hides the window again after
  // the host was lost and came back.
  ASSERT_TRUE(run.app.windows_.request_close("main-app"));
  EXPECT_FALSE(main.visible);
}

TEST(HandleTrayEvent, OnlyAReleasedPrimaryClickShowsTheControlCenterAtTheDefaultRoute) {
  using Kind = TrayEvent::Kind;
  struct Case {
    TrayEvent event;
    bool shown;
  };
  // The first row is the one click that counts; the others change its button, its button state or
  // its kind, one at a time.
  const Case cases[] = {
      {{Kind::Click, MouseButton::Left, MouseButtonState::Up}, true},
      {{Kind::Click, MouseButton::Left, MouseButtonState::Down}, false},
      {{Kind::Click, MouseButton::Right, MouseButtonState::Up}, false},
      {{Kind::Click, MouseButton::Middle, MouseButtonState::Up}, false},
      {{Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up}, false},
      {{Kind::Enter, MouseButton::Left, MouseButtonState::Up}, false},
      {{Kind::Move, MouseButton::Left, MouseButtonState::Up}, false},
      {{Kind::Leave, MouseButton::Left, MouseButtonState::Up}, false},
  };
  for (const Case& c : cases) {
    TrayRun run;
    run.click(c.event);
    EXPECT_EQ(run.app.windows_.windows.at("control-center").visible, c.shown);
    // A click that is ignored must also leave the route alone, not just the window.
    EXPECT_EQ(run.state().current_desktop_route, c.shown ? "/desktop/launch" : "/desktop/activity");
  }
}

}  // namespace
}  // namespace korvanta
