/*
 * Exercises the shell's window functions against a FakeApp that stands in for the window system,
 * the runtime state holder, the store and the event log. A test sets state through change_state or
 * by editing the fake windows directly, calls the function under test, then reads the outcome from
 * the window flags, the ordered call log, the last broadcast or the stored "desktop" entry. Tables
 * of cases build a new FakeApp for each row, so no window or state carries over. The main app
 * window exists once a remote route has been opened, while the control center window is there from
 * the start, hidden.
 */
#include "shell/windows.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace korvanta {
namespace {

using fakes::FakeApp;

// The runtime origin wins unless it is blank, in which case the configured one is used. Blank
// covers the no-break space as well as tabs and spaces, so trimming just ASCII whitespace would
// break the third row. Joining is plain concatenation: an origin ending in "/" plus "/dashboard"
// gives "//dashboard", and query and fragment pass through untouched.
TEST(RemoteAppUrl, JoinsTheOriginAndTheRouteAsWritten) {
  struct Case {
    const char* runtime_origin;
    const char* configured_origin;
    const char* route;
    const char* url;
  };
  const Case cases[] = {
      {"http://localhost:3000", "https://app.korvanta.test", "/dashboard/instances",
       "http://localhost:3000/dashboard/instances"},
      {"", "https://app.korvanta.test", "/dashboard", "https://app.korvanta.test/dashboard"},
      {" \t\u00a0", "https://app.korvanta.test", "/login", "https://app.korvanta.test/login"},
      {"https://app.korvanta.test/", "", "/dashboard", "https://app.korvanta.test//dashboard"},
      {"https://app.korvanta.test", "", "/dashboard/billing?tab=x#top",
       "https://app.korvanta.test/dashboard/billing?tab=x#top"},
  };
  for (const Case& c : cases) {
    auto url = remote_app_url(c.runtime_origin, c.configured_origin, c.route);
    // The streamed message is evaluated only when the assertion fails, so error() is not read on a
    // result that holds a value.
    ASSERT_TRUE(url) << c.runtime_origin << " " << url.error().chain();
    EXPECT_EQ(*url, c.url);
  }
}

TEST(RemoteAppUrl, FailsWhenTheOriginDoesNotMakeAnAbsoluteUrl) {
  // The blank runtime origin gives way to "korvanta.test", which has no scheme, so
  // "korvanta.test/dashboard" cannot stand as an absolute URL. The parser's complaint is kept as
  // the cause beneath the general message.
  auto url = remote_app_url("   ", "korvanta.test", "/dashboard");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(), "failed to construct remote app URL");
  ASSERT_NE(url.error().cause(), nullptr);
  EXPECT_EQ(url.error().cause()->message(), "relative URL without a base");
}

TEST(OpenRemoteRoute, CreatesTheMainAppWindowAtTheNormalisedRouteAndAppliesIt) {
  struct Case {
    std::optional<std::string_view> route;
    const char* stored_route;
    bool auth_required;
  };
  // A missing route and one that belongs to the control center both become "/dashboard", and
  // surrounding spaces are trimmed. The auth flag comes from comparing the whole route: "/login"
  // sets it, while "/login?next=x" is kept as a route but leaves it false.
  const Case cases[] = {
      {std::nullopt, "/dashboard", false},
      {"/desktop/settings", "/dashboard", false},
      {"  /dashboard/billing ", "/dashboard/billing", false},
      {"/login", "/login", true},
      {"/register", "/register", true},
      {"/login?next=x", "/login?next=x", false},
  };
  for (const Case& c : cases) {
    FakeApp app;
    ASSERT_TRUE(open_remote_route(app, c.route));
    const auto& window = app.windows_.windows.at("main-app");
    EXPECT_EQ(window.url, std::string("https://app.korvanta.test") + c.stored_route);
    const nlohmann::json state = app.last_broadcast();
    EXPECT_EQ(state["lastRemoteRoute"], c.stored_route);
    EXPECT_EQ(state["authRequired"], c.auth_required) << c.stored_route;
    EXPECT_EQ(app.store->get("desktop").value()["lastRemoteRoute"], c.stored_route);
  }
}

TEST(OpenRemoteRoute, CreatesTheWindowWithItsFixedPropertiesAndCloseHandling) {
  FakeApp app;
  ASSERT_TRUE(open_remote_route(app, "/dashboard"));
  const WebViewWindowOptions& options = app.windows_.windows.at("main-app").options;
  EXPECT_EQ(options.title, "Korvanta");
  EXPECT_EQ(std::tuple(options.width, options.height, options.min_width, options.min_height),
            std::tuple(1600, 980, 1100, 720));
  EXPECT_TRUE(options.center && options.resizable && options.visible && options.focused);
  // The log is compared whole. A new window gets its close handler straight after creation and
  // needs no show or focus call, because its options already ask for both.
  EXPECT_EQ(app.windows_.calls, (std::vector<std::string>{"create main-app", "on_close main-app"}));
}

TEST(OpenRemoteRoute, ReusesAHiddenMinimizedWindowAndBringsItForward) {
  FakeApp app;
  ASSERT_TRUE(open_remote_route(app, "/dashboard"));
  auto& window = app.windows_.windows.at("main-app");
  window.visible = false;
  window.minimized = true;
  window.focused = false;
  // Drops the calls of the first open, so the list below holds just what reusing the window does.
  app.windows_.calls.clear();

  ASSERT_TRUE(open_remote_route(app, "/dashboard/instances"));
  // Neither "create" nor "on_close" may appear: the window is navigated in place and its close
  // handler is not attached a second time.
  EXPECT_EQ(app.windows_.calls, (std::vector<std::string>{"navigate main-app", "show main-app",
                                                          "unminimize main-app", "focus main-app"}));
  EXPECT_EQ(window.url, "https://app.korvanta.test/dashboard/instances");
  EXPECT_TRUE(window.visible && !window.minimized && window.focused);
}

TEST(OpenRemoteRoute, UsesTheConfiguredOriginWhenTheRuntimeOneIsBlank) {
  FakeApp app;
  app.change_state([](DesktopRuntimeState& s) { s.remote_origin = "  "; });
  ASSERT_TRUE(open_remote_route(app, "/dashboard"));
  EXPECT_EQ(app.windows_.windows.at("main-app").url, "https://app.korvanta.test/dashboard");
}

TEST(OpenRemoteRoute, FailuresKeepTheRouteInMemoryButNeitherSaveNorBroadcast) {
  struct Case {
    const char* name;
    const char* runtime_origin;
    const char* configured_origin;
    bool fail_create;
    const char* message;
  };
  // The rows fail at different stages. In the first, the blank runtime origin leads to a
  // configured one without a scheme, so no URL can be built; in the second the URL is good and
  // creating the window fails.
  const Case cases[] = {
      {"no usable origin", "", "app.korvanta.test", false, "failed to construct remote app URL"},
      {"window refused", "https://app.korvanta.test", "https://app.korvanta.test", true,
       "failed to create the shared app window"},
  };
  for (const Case& c : cases) {
    auto config = fakes::test_shell_config();
    // Has to be set before the FakeApp is constructed, since the config is handed to its
    // constructor; the runtime origin is state and can be changed afterwards.
    config.remote_origin = c.configured_origin;
    FakeApp app(config);
    app.change_state([&](DesktopRuntimeState& s) { s.remote_origin = c.runtime_origin; });
    app.windows_.fail_create = c.fail_create;

    auto opened = open_remote_route(app, "/login");
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().message(), c.message);
    EXPECT_NE(opened.error().cause(), nullptr);
    EXPECT_FALSE(app.windows_.exists("main-app"));
    EXPECT_TRUE(app.events_.sent().empty());
    EXPECT_FALSE(app.store->get("desktop"));
    // The route and its auth flag survive the failure in memory, so after a failed open the state
    // is ahead of both the store and what listeners were last told.
    const DesktopRuntimeState state = app.holder().snapshot();
    EXPECT_EQ(state.last_remote_route, "/login");
    EXPECT_TRUE(state.auth_required);
  }
}

TEST(ShowControlCenterWindow, ShowsTheRouteOrTheUsersDefaultAndApplies) {
  struct Case {
    std::optional<std::string_view> route;
    const char* shown;
  };
  // The fallback is the user's own default_desktop_route, not a fixed page. Starting with
  // "/desktop/" is not enough to be accepted, as "/desktop/other" shows, and a remote route is
  // refused too. " /desktop/links " is accepted once trimmed.
  const Case cases[] = {
      {std::nullopt, "/desktop/launch"},
      {"/desktop/other", "/desktop/launch"},
      {"/dashboard/billing", "/desktop/launch"},
      {" /desktop/links ", "/desktop/links"},
  };
  for (const Case& c : cases) {
    FakeApp app;
    app.change_state([](DesktopRuntimeState& s) { s.default_desktop_route = "/desktop/launch"; });
    // Starts the window hidden and minimised, so the flags checked below can come only from the
    // call.
    app.windows_.windows.at("control-center").minimized = true;

    ASSERT_TRUE(show_control_center_window(app, c.route));
    EXPECT_EQ(app.last_broadcast()["currentDesktopRoute"], c.shown);
    const auto& window = app.windows_.windows.at("control-center");
    EXPECT_TRUE(window.visible && !window.minimized && window.focused);
  }
}

// Bringing the window forward is best effort: when those steps fail the call still succeeds and
// the new route is still broadcast.
TEST(ShowControlCenterWindow, IgnoresFailuresToShowUnminimizeOrFocus) {
  FakeApp app;
  app.windows_.fail_show_unminimize_focus = true;
  ASSERT_TRUE(show_control_center_window(app, "/desktop/settings"));
  EXPECT_EQ(app.last_broadcast()["currentDesktopRoute"], "/desktop/settings");
}

// Unlike a failed show or focus, a missing window is an error. The route is nevertheless already
// in the state by then, and no event goes out.
TEST(ShowControlCenterWindow, FailsWhenTheWindowIsGoneAndKeepsTheRouteInMemoryOnly) {
  FakeApp app;
  app.windows_.windows.clear();
  auto shown = show_control_center_window(app, "/desktop/links");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message(), "control center window is not available");
  EXPECT_TRUE(app.events_.sent().empty());
  EXPECT_EQ(app.holder().snapshot().current_desktop_route, "/desktop/links");
}

// With no main app window the answer is false and the window system is not called at all; the
// function does not create one. With a hidden window it also makes it visible again.
TEST(FocusWindow, AnswersWhetherTheMainAppWindowExists) {
  FakeApp app;
  EXPECT_FALSE(focus_window(app));
  EXPECT_TRUE(app.windows_.calls.empty());

  ASSERT_TRUE(open_remote_route(app, std::nullopt));
  app.windows_.windows.at("main-app").visible = false;
  EXPECT_TRUE(focus_window(app));
  EXPECT_TRUE(app.windows_.windows.at("main-app").visible);
}

TEST(OpenRemoteRouteMinimized, OpensTheMainAppWindowMinimisedWithoutFlashingOrFocusAndApplies) {
  FakeApp app;
  ASSERT_TRUE(open_remote_route_minimized(app, "/dashboard/billing"));
  const auto& window = app.windows_.windows.at("main-app");
  EXPECT_FALSE(window.options.visible || window.options.focused);
  // Order matters: the window is created invisible, minimised, and shown last. Showing it before
  // minimising would flash it at full size. No focus call may follow.
  EXPECT_EQ(app.windows_.calls, (std::vector<std::string>{"create main-app", "on_close main-app",
                                                          "minimize main-app", "show main-app"}));
  EXPECT_TRUE(window.visible && window.minimized && !window.focused);
  EXPECT_EQ(app.last_broadcast()["lastRemoteRoute"], "/dashboard/billing");
}

// Where a closed window goes: into the tray while a host shows the icon, into the taskbar while none does,
// nowhere (destroyed) with hide-to-tray off or after the tray's quit item.
TEST(HideToTrayBehavior, HidesWithATrayHostMinimisesWithoutOneAndLetsTheCloseGoOtherwise) {
  enum class Outcome { Hidden, Minimized, Destroyed };
  struct Case {
    bool hide_to_tray;
    bool tray_connected;
    bool quitting;
    Outcome outcome;
  };
  // Quitting outranks everything, and with hide-to-tray off the tray's state makes no difference.
  // The tray decides between hiding and minimising only in the first two rows.
  const Case cases[] = {
      {true, true, false, Outcome::Hidden},     {true, false, false, Outcome::Minimized},
      {false, true, false, Outcome::Destroyed}, {false, false, false, Outcome::Destroyed},
      {true, true, true, Outcome::Destroyed},   {true, false, true, Outcome::Destroyed},
  };
  for (const Case& c : cases) {
    for (const char* label : {"control-center", "main-app"}) {
      FakeApp app;
      ASSERT_TRUE(open_remote_route(app, std::nullopt));
      // Opening the remote route attached the handler to the main app window already; the control
      // center needs it attached here.
      attach_hide_to_tray_behavior(app, "control-center");
      app.windows_.windows.at("control-center").visible = true;
      // The state changes after both handlers are attached, so they have to read it when the close
      // arrives rather than remember what held at attachment.
      app.change_state([&](DesktopRuntimeState& s) {
        s.hide_to_tray = c.hide_to_tray;
        s.tray_connected = c.tray_connected;
      });
      if (c.quitting) app.holder().set_quitting();

      const bool kept = c.outcome != Outcome::Destroyed;
      // request_close answers true when the handler kept the window and false when the close went
      // through.
      EXPECT_EQ(app.windows_.request_close(label), kept) << label;
      ASSERT_EQ(app.windows_.exists(label), kept) << label;
      if (kept) {
        const auto& window = app.windows_.windows.at(label);
        // A minimised window still counts as visible, which is what separates it from a hidden
        // one: hidden means both flags are false.
        EXPECT_EQ(window.visible, c.outcome == Outcome::Minimized) << label;
        EXPECT_EQ(window.minimized, c.outcome == Outcome::Minimized) << label;
      }
    }
  }
}

// With hide-to-tray off the close goes ahead; the hidden Control Center would then keep running a shell that
// nothing shows, unless a tray host shows its icon.
TEST(HideToTrayBehavior, WithoutATrayHostClosingTheLastShownWindowQuits) {
  struct Case {
    bool tray_connected;
    bool control_center_shown;
    bool quits;
  };
  // Quitting needs both conditions: no tray host and no other window shown. A shown control center
  // keeps the shell alive in the second row, and the tray icon does in the third.
  const Case cases[] = {{false, false, true}, {false, true, false}, {true, false, false}};
  for (const Case& c : cases) {
    FakeApp app;
    ASSERT_TRUE(open_remote_route(app, std::nullopt));
    app.windows_.windows.at("control-center").visible = c.control_center_shown;
    app.change_state([&](DesktopRuntimeState& s) {
      s.hide_to_tray = false;
      s.tray_connected = c.tray_connected;
    });

    EXPECT_FALSE(app.windows_.request_close("main-app"));
    EXPECT_EQ(app.holder().quitting(), c.quits);
    // Quitting means the flag is set and exactly one exit is requested, with code 0; the other
    // rows expect no request.
    EXPECT_EQ(app.exit_requests, c.quits ? std::vector<int>{0} : std::vector<int>{});
  }
}

TEST(ExitRequest, IsCancelledWithEveryWindowHiddenOnlyWhileHideToTrayIsOnAndNoQuitWasAsked) {
  struct Case {
    bool hide_to_tray;
    bool quitting;
    bool cancelled;
  };
  const Case cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
  for (const Case& c : cases) {
    FakeApp app;
    ASSERT_TRUE(open_remote_route(app, std::nullopt));
    app.windows_.windows.at("control-center").visible = true;
    app.change_state([&](DesktopRuntimeState& s) {
      s.hide_to_tray = c.hide_to_tray;
      s.tray_connected = true;
    });
    if (c.quitting) app.holder().set_quitting();

    EXPECT_EQ(hide_instead_of_exiting(app), c.cancelled);
    // Both windows were visible beforehand, so a cancelled exit must have hidden each of them, and
    // an exit that goes ahead must have left both alone.
    for (const auto& [label, window] : app.windows_.windows) EXPECT_EQ(window.visible, !c.cancelled) << label;
  }
}

// Minimising a hidden window could bring it into the taskbar, so the control center, hidden from
// the start, must get no call. This relies on hide-to-tray being on in the fake's starting state.
TEST(ExitRequest, WithoutATrayHostMinimisesTheShownWindowsAndLeavesHiddenOnesHidden) {
  FakeApp app;
  ASSERT_TRUE(open_remote_route(app, std::nullopt));
  app.change_state([](DesktopRuntimeState& s) { s.tray_connected = false; });
  app.windows_.calls.clear();

  EXPECT_TRUE(hide_instead_of_exiting(app));
  const auto& main = app.windows_.windows.at("main-app");
  const auto& control_center = app.windows_.windows.at("control-center");
  EXPECT_TRUE(main.visible && main.minimized);
  EXPECT_FALSE(control_center.visible || control_center.minimized);
  EXPECT_EQ(app.windows_.calls, std::vector<std::string>{"minimize main-app"});
}

// Without a tray host, a shell with every window hidden (hidden to a tray that has gone since, or never
// opened) brings its main app window back into the taskbar.
TEST(KeepAWindowReachable, ShowsTheMainAppWindowMinimisedOnlyWhenNoWindowIsShown) {
  struct Case {
    const char* name;
    bool main_exists;
    bool main_visible;
    bool control_center_visible;
    bool quitting;
    bool main_shown_minimized;
  };
  const Case cases[] = {
      {"main window hidden", true, false, false, false, true},
      {"main window never opened", false, false, false, false, true},
      {"main window shown", true, true, false, false, false},
      {"control center shown", false, false, true, false, false},
      {"quitting", true, false, false, true, false},
  };
  for (const Case& c : cases) {
    FakeApp app;
    // Gives the "never opened" row a route to open: with no window to bring back, one has to be
    // created from the last remote route in the state.
    app.change_state([](DesktopRuntimeState& s) { s.last_remote_route = "/dashboard/billing"; });
    if (c.main_exists) {
      ASSERT_TRUE(open_remote_route(app, "/dashboard/billing"));
      // Set after opening, because opening makes the window visible.
      app.windows_.windows.at("main-app").visible = c.main_visible;
    }
    app.windows_.windows.at("control-center").visible = c.control_center_visible;
    if (c.quitting) app.holder().set_quitting();

    keep_a_window_reachable(app);
    const bool main_now = app.windows_.exists("main-app");
    EXPECT_EQ(main_now, c.main_exists || c.main_shown_minimized) << c.name;
    // In the "control center shown" row no main app window exists before or after, so there is
    // nothing further to look at and at() would throw.
    if (!main_now) continue;
    const auto& main = app.windows_.windows.at("main-app");
    if (c.main_shown_minimized) {
      // The window returns without focus, so it does not interrupt whatever the user is doing.
      EXPECT_TRUE(main.visible && main.minimized && !main.focused) << c.name;
      EXPECT_EQ(main.url, "https://app.korvanta.test/dashboard/billing") << c.name;
    } else {
      EXPECT_EQ(main.visible, c.main_visible) << c.name;
      EXPECT_FALSE(main.minimized) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvanta
