// The bridge with real pages: calls from the embedded page and from remote pages, their answers and
// refusals, and events to pages and in-process listeners.
#include <numeric>

#include "gui/toolkit_fixture.hpp"

namespace korvanta::webview {
namespace {

// ---- the bridge from the embedded page ---------------------------------------------------------------

TEST_F(Toolkit, TheEmbeddedPageCallsCommandsAndGetsEveryKindOfAnswer) {
  // The steps run in this order and the page reports one result per step, so the expected answers
  // below pair with them by index. "desktop_get_State" differs from a granted name only in the
  // case of one letter, which shows that names are matched exactly.
  const json steps = {
      invoke("desktop_get_state", {{"route", "/desktop"}}),
      invoke("desktop_install_update"),
      invoke("desktop_check_for_updates"),
      invoke("desktop_clear_deep_links"),
      invoke("desktop_get_State"),
      invoke("desktop_open_main_window", json::array({1, 2})),
      invoke("app:version"),
      invoke("window:is_visible"),
  };
  expect_run(0, [&](Application& app) {
    const json done = run_probe(app, "control-center", probe("", steps), kLocal + "/probe");
    EXPECT_EQ(done.value("bridge", ""), "object");
    // The echo of window and arguments in the first answer shows what the shell was handed. The
    // refusal quotes the page's whole URL, query included, so its text is built from the same
    // steps that were sent.
    const json expected = {
        {{"ok", {{"window", "control-center"}, {"args", {{"route", "/desktop"}}}}}},
        {{"error", "failed to install the update"}},
        {{"ok", {{"from", "worker"}}}},
        {{"error", "command desktop_clear_deep_links returned no answer"}},
        {{"error", "command desktop_get_State not allowed on window \"control-center\", URL " + kLocal +
                       "/probe?steps=" + encode(steps.dump()) + " (not granted)"}},
        {{"error",
          "invalid args for command desktop_open_main_window: expected an object of named "
          "arguments"}},
        {{"ok", "0.1.0"}},
        {{"ok", false}},
    };
    EXPECT_EQ(done.value("results", json()), expected);
    app.request_exit(0);
  });
  // Only admitted calls with decodable arguments reach the shell.
  std::vector<std::string> names;
  // Four of the eight steps are missing here: the ungranted name and the array arguments are
  // turned down before the shell, and app:version and window:is_visible are answered without it. A
  // command that fails or gives no answer still counts as a call.
  for (const auto& call : calls()) names.push_back(call.command);
  EXPECT_EQ(names, (std::vector<std::string>{"desktop_get_state", "desktop_install_update",
                                             "desktop_check_for_updates", "desktop_clear_deep_links"}));
}

TEST_F(Toolkit, TheControlCenterMayHideItselfButNotShowOrCloseAnyWindow) {
  expect_run(0, [&](Application& app) {
    // Shown first so that the last check has a change to see: a window that was never shown is
    // invisible whether or not hide worked.
    ASSERT_TRUE(app.windows().show("control-center").has_value());
    const json done = run_probe(app, "control-center",
                                probe("", {invoke("window:show"), invoke("window:close"),
                                           invoke("window:minimize"), invoke("window:hide")}),
                                kLocal + "/probe");
    const json& results = done.at("results");
    // Indexes 0 to 2 are show, close and minimize. Only part of the message is matched, because
    // the page's URL with its encoded steps follows it.
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(results[i].value("error", "").find("not allowed on window \"control-center\""),
                std::string::npos)
          << results[i];
    }
    // A window command that succeeds without a value answers with null under "ok", so the page can
    // tell it from a refusal, which has "error" instead.
    EXPECT_EQ(results[3], json({{"ok", nullptr}}));
    EXPECT_TRUE(app.windows().exists("control-center"));
    EXPECT_EQ(app.is_visible("control-center"), false);
    app.request_exit(0);
  });
}

// ---- remote pages ----------------------------------------------------------------------------------

TEST_F(Toolkit, TheMainAppWindowAdmitsOnlyTheHostedOriginsOverTheirOwnScheme) {
  struct Case {
    std::string origin;
    bool admitted;
  };
  // The third origin has an admitted host but plain http, so a match on the host alone would fail
  // this case.
  const std::vector<Case> cases = {
      {"https://app.korvanta.test", true},
      {"https://www.app.korvanta.test", true},
      {"http://app.korvanta.test", false},
      {"https://evil.test", false},
  };
  // Three steps follow the origin's admission: a shell command, an event subscription and a window
  // query. window:hide is the exception, refused for this window even on an admitted origin.
  const json steps = {invoke("desktop_sync_remote_state", {{"payload", json::object()}}),
                      {{"listen", "korvanta://state-changed"}},
                      invoke("window:hide"),
                      invoke("window:is_maximized")};
  expect_run(0, [&](Application& app) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.origin);
      // Calls add up over the cases, so each case is measured against the count before it.
      const std::size_t calls_before = calls().size();
      const std::string url = probe(c.origin, steps);
      const json done = run_probe(app, "main-app", url, c.origin);
      const json& results = done.at("results");
      ASSERT_EQ(results.size(), 4u);
      const std::string page = done.value("page", "");
      EXPECT_EQ(results[0].contains("ok"), c.admitted) << results[0];
      EXPECT_EQ(results[1].contains("ok"), c.admitted) << results[1];
      EXPECT_EQ(results[3].contains("ok"), c.admitted) << results[3];
      if (!c.admitted) {
        EXPECT_EQ(results[0].value("error", ""),
                  "command desktop_sync_remote_state not allowed on window "
                  "\"main-app\", URL " +
                      page + " (not granted)");
      }
      // rfind from position 0 is a prefix test. The rest of the message depends on the page's URL,
      // which differs from case to case.
      EXPECT_EQ(results[2].value("error", "").rfind("command window:hide not allowed", 0), 0u);
      // Of the four steps only desktop_sync_remote_state is recorded as a shell call, so an
      // admitted origin adds one and a refused origin none: the four cases together add two.
      EXPECT_EQ(calls().size(), calls_before + (c.admitted ? 1 : 0));
    }
    // Each case tried to hide the window, so it is still visible only if none of those calls took
    // effect.
    EXPECT_EQ(app.is_visible("main-app"), true);
    app.request_exit(0);
  });
}

TEST_F(Toolkit, RefusesCallsFromSubFramesOfAnAdmittedPage) {
  // The first frame has the same origin as the admitted page around it, the second a foreign one.
  // Both must be refused, so the origin alone does not admit a call.
  const json steps = {{{"frame", kHosted + "/subframe.html"}},
                      {{"frame", "https://evil.test/subframe.html"}}};
  expect_run(0, [&](Application& app) {
    run_probe(app, "main-app", probe(kHosted, steps), kHosted + "/probe");
    // The frames send reports of their own, which need not have arrived when the outer page is
    // done, so they are awaited separately.
    wait_until([&] { return reports("frame").size() == 2; }, "both frames");
    for (const json& frame : reports("frame")) {
      SCOPED_TRACE(frame.dump());
      // Two separate barriers are checked: the frame has no bridge object, and the call it makes
      // regardless is answered with a refusal.
      EXPECT_EQ(frame.value("bridge", ""), "undefined");
      const std::string error = frame.at("reply").value("error", "");
      EXPECT_NE(error.find("(not called by the window's top-level page)"), std::string::npos);
    }
    app.request_exit(0);
  });
  EXPECT_TRUE(calls().empty());
}

// ---- many calls at once ----------------------------------------------------------------------------

// A page that fires many calls at once hands them over a few at a time (WebKit would give the main thread
// every one that has arrived in one go); each is still made and answered in the page's order, and an
// event sent between two answers reaches the page between them.
TEST_F(Toolkit, ABurstOfCallsReachesTheShellAFewAtATimeAndIsAnsweredInOrder) {
  constexpr std::size_t kCalls = 40;
  constexpr std::size_t kMostInFlight = 8;  // the injected script's own limit
  constexpr std::size_t kEventBefore = 10;
  const std::string event = "burst/heard";
  // Replies to this command are kept in held_ instead of being given at once, so the test decides
  // when each call is answered.
  held_command_ = "desktop_sync_remote_state";
  expect_run(0, [&](Application& app) {
    const std::string url =
        probe(kHosted, {{{"burst", kCalls}, {"command", held_command_}, {"event", event}}});
    // The window is created directly because run_probe waits for the page's results, and those
    // come only after the loop below has answered every call.
    ASSERT_EQ(app.windows().create_if_absent({.label = "main-app", .title = "main-app", .url = url}), true);
    std::size_t most_unanswered = 0;
    for (std::size_t i = 0; i < kCalls; ++i) {
      ASSERT_TRUE(wait_until([&] { return held_.size() > i; }, "the next call"));
      // A script's answer comes back after every message the page posted before it.
      EXPECT_EQ(page_value("main-app", "return 1"), "1");
      // At this point i calls have been answered, so the difference is what the page has in
      // flight: with 11 held and i at 3, that is 8.
      most_unanswered = std::max(most_unanswered, held_.size() - i);
      // Answers 0 to 9 have been given and answer 10 has not, so the page must record the event
      // between "call 9" and "call 10".
      if (i == kEventBefore) {
        ASSERT_TRUE(app.emit_to("main-app", event, R"("between")").has_value());
      }
      CommandReply reply = held_[i];  // a copy: the page's next calls are added to held_
      reply(json{{"n", i}});
    }
    ASSERT_TRUE(wait_until([&] { return !reports("done", kHosted).empty(); }, "the page's results"));
    // The lower bound matters too: a page that sent one call at a time would keep within the limit
    // and never test the burst.
    EXPECT_GT(most_unanswered, 1u);
    EXPECT_LE(most_unanswered, kMostInFlight);

    // The list has 41 entries, the 40 answers plus the event, each in the form the page logs it,
    // such as call 0 {"n":0}.
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kCalls; ++i) {
      if (i == kEventBefore) expected.emplace_back("event between");
      expected.push_back("call " + std::to_string(i) + " " + json{{"n", i}}.dump());
    }
    const json results = reports("done", kHosted).front().at("results");
    EXPECT_EQ(results, json::array({{{"ok", expected}}}));
    // The page numbers its calls in unreadCount, so these values show the order in which the shell
    // received them, apart from the order of the answers.
    std::vector<int> made;
    for (const auto& call : calls()) {
      if (call.command == held_command_) made.push_back(call.args.at("payload").at("unreadCount").get<int>());
    }
    std::vector<int> in_order(kCalls);
    std::iota(in_order.begin(), in_order.end(), 0);
    EXPECT_EQ(made, in_order);
    app.request_exit(0);
  });
}

// ---- events ----------------------------------------------------------------------------------------

TEST_F(Toolkit, EventsReachOnlyPagesThatListenAndInProcessListeners) {
  const std::string state_changed = "korvanta://state-changed";
  const std::string other = "korvanta://other";
  expect_run(0, [&](Application& app) {
    // The Control Center listens to both and then stops listening to the second; the main app
    // listens to the second only.
    run_probe(app, "control-center",
              probe("", {{{"listen", state_changed}}, {{"listen", other}}, {{"unlisten", other}}}), kLocal);
    run_probe(app, "main-app", probe(kHosted, {{{"listen", other}}}), kHosted);
    std::vector<json> in_process;
    app.listen(state_changed, [&](std::string_view, const json& payload) { in_process.push_back(payload); });

    // Emitting from a second thread tests the hand-over to the main thread. The last two emits
    // fail at the caller, one for a payload that is not valid JSON and one for a name with spaces,
    // and must deliver nothing.
    std::thread worker([&] {
      EXPECT_TRUE(app.events().emit(state_changed, R"({"unreadCount": 3})").has_value());
      EXPECT_TRUE(app.events().emit(other, "1").has_value());
      EXPECT_TRUE(app.events().emit(other, "2").has_value());
      EXPECT_FALSE(app.events().emit(state_changed, "{").has_value());
      EXPECT_FALSE(app.events().emit("not an event", "1").has_value());
    });
    // The emits are queued to this thread, which does not run until the worker is done.
    worker.join();
    // Three page events are due: one state change for the Control Center and two others for the
    // main app. With >= an extra event ends the wait and then shows up in the comparison.
    wait_until([&] { return reports("event").size() >= 3 && in_process.size() == 1; }, "the events");
    std::vector<std::pair<std::string, json>> seen;
    for (const json& r : reports("event")) {
      const std::string page = r.value("page", "");
      // Reports do not name their window, so it is told from the page's URL: only the Control
      // Center was loaded from the local origin.
      seen.emplace_back(page.rfind(kLocal, 0) == 0 ? "control-center" : "main-app",
                        json{{"event", r["event"]["event"]}, {"payload", r["event"]["payload"]}});
    }
    // The two pages report independently, so their events can interleave in any order; sorting by
    // window and then by content gives a fixed list to compare.
    std::ranges::sort(seen, [](const auto& a, const auto& b) {
      return a.first + a.second.dump() < b.first + b.second.dump();
    });
    const std::vector<std::pair<std::string, json>> expected = {
        {"control-center", {{"event", state_changed}, {"payload", {{"unreadCount", 3}}}}},
        {"main-app", {{"event", other}, {"payload", 1}}},
        {"main-app", {{"event", other}, {"payload", 2}}},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(in_process, (std::vector<json>{json{{"unreadCount", 3}}}));
    app.request_exit(0);
  });
}

// The shell's apply path sends the state under its publish lock; a listener that applies state in turn
// takes that lock again, so it must not run inside the send.
TEST_F(Toolkit, AnInProcessListenerMayApplyStateFromTheMainThread) {
  expect_run(0, [&](Application& app) {
    auto store =
        JsonFileStore::open(fs::path(g_get_user_data_dir()) / "listener-applies", "desktop-shell.json");
    ASSERT_TRUE(store.has_value());
    const DesktopShellConfig config{.remote_origin = kHosted, .dev_origin = "http://localhost:3000"};
    fakes::FakeApp fake;
    // Windows, events and the run loop are the application's own, since real event delivery is
    // what is tested; the store is a real file store, and the other ports are fakes.
    const Ports ports{.windows = app.windows(),
                      .tray = fake.tray_,
                      .events = app.events(),
                      .notifier = *fake.alerts,
                      .launch_at_login = fake.launch_at_login_,
                      .url_opener = fake.opener_,
                      .updater = *fake.updates,
                      .deep_links = fake.deep_links_,
                      .launcher_badge = fake.launcher_,
                      .store = **store,
                      .run_loop = app};
    Shell shell(
        ports, {},
        std::make_unique<DesktopShellState>(
            config, **store, DesktopRuntimeState::create(config.remote_origin, config.dev_origin, "0.1.0"),
            std::nullopt));
    // The shell owns the state through the unique_ptr it was given, so this reference is valid
    // only as long as the shell.
    DesktopShellState& holder = shell.holder();

    std::vector<std::int32_t> heard;
    app.listen(std::string(kStateChangedEvent), [&](std::string_view, const json& payload) {
      heard.push_back(payload.at("unreadCount").get<std::int32_t>());
      // Only the first state heard causes another apply. Without this condition each delivery
      // would trigger the next and the exchange would not end.
      if (heard.size() == 1) {
        EXPECT_TRUE(
            apply_runtime_state(shell, holder.update([](auto& s) { s.unread_count = 2; })).has_value());
      }
    });
    ASSERT_TRUE(apply_runtime_state(shell, holder.update([](auto& s) { s.unread_count = 1; })).has_value());
    // Delivery happens later from the main loop, which has to run for both: state 1 is heard, the
    // listener applies 2, and that is heard in a further turn.
    wait_until([&] { return heard.size() == 2; }, "both states");
    EXPECT_EQ(heard, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(holder.snapshot().unread_count, 2);
    app.request_exit(0);
  });
}

}  // namespace
}  // namespace korvanta::webview
