// Web windows with real pages: where a page may take its window, the window operations, closes and exits,
// and links to new windows.
#include "gui/toolkit_fixture.hpp"

namespace korvanta::webview {
namespace {

// The three steps ask for the hosted application, a foreign site and a blank page. The local
// window may go to none of them, not even to the hosted origin that the main window is allowed to
// show.
TEST_F(Toolkit, TheControlCenterNeverLeavesTheLocalPage) {
  const json steps = {
      {{"go", kHosted + "/probe"}}, {{"go", "https://evil.test/probe"}}, {{"go", "about:blank"}}};
  expect_run(0, [&](Application& app) {
    const std::string url = probe("", steps);
    const json done = run_probe(app, "control-center", url, kLocal + "/probe");
    const std::string page = done.value("page", "");
    // Each step must answer with the address that the final report names as its own page. One step
    // that got through would leave a different address in its slot or in the report.
    EXPECT_EQ(done.at("results"), json::array({{{"ok", page}}, {{"ok", page}}, {{"ok", page}}}));
    EXPECT_TRUE(opener_->opened.empty());  // not a link the person clicked
    app.request_exit(0);
  });
}

// ---- windows, closes and exits ---------------------------------------------------------------------

TEST_F(Toolkit, WindowOperationsWorkFromAnotherThread) {
  // The scenario runs on the main thread and the worker calls the windows from outside it. The
  // main thread therefore has to keep pumping its loop while the worker is busy.
  expect_run(0, [&](Application& app) {
    std::atomic<bool> done = false;
    std::thread worker([&] {
      Windows& windows = app.windows();
      // Threads opening the same window at once: one creates it, the others find it there.
      std::atomic<int> created = 0;
      std::atomic<int> found = 0;
      std::vector<std::thread> openers;
      for (int i = 0; i < 4; ++i) {
        openers.emplace_back([&] {
          auto opened =
              windows.create_if_absent({.label = "main-app", .title = "Korvanta", .url = kHosted + "/probe"});
          ASSERT_TRUE(opened.has_value()) << opened.error().message();
          // create_if_absent answers true to the thread that made the window and false to those
          // that found it, so four openers must count up to 1 created and 3 found.
          ++(*opened ? created : found);
        });
      }
      for (auto& opener : openers) opener.join();
      EXPECT_EQ(std::pair(created.load(), found.load()), std::pair(1, 3));
      EXPECT_FALSE(windows.create_if_absent({.label = "x", .url = "no scheme"}).has_value());
      EXPECT_TRUE(windows.exists("main-app"));
      auto labels = windows.labels();
      std::ranges::sort(labels);
      EXPECT_EQ(labels, (std::vector<std::string>{"control-center", "main-app"}));
      EXPECT_EQ(app.title("main-app"), "Korvanta");
      EXPECT_TRUE(windows.hide("main-app").has_value());
      EXPECT_EQ(app.is_visible("main-app"), false);
      EXPECT_TRUE(windows.show("main-app").has_value());
      EXPECT_TRUE(windows.unminimize("main-app").has_value());
      EXPECT_TRUE(windows.focus("main-app").has_value());
      EXPECT_EQ(app.is_visible("main-app"), true);
      EXPECT_TRUE(windows.navigate("main-app", kHosted + "/probe?steps=%5B%5D").has_value());
      const auto missing = windows.hide("nope");
      ASSERT_FALSE(missing.has_value());
      EXPECT_EQ(missing.error().message(), "window \"nope\" not found");
      done = true;
    });
    // Waiting before the join keeps the loop turning for calls that need the main thread. A failed
    // ASSERT in the worker returns before done is set, and the wait then ends at its time limit.
    wait_until([&] { return done.load(); }, "the worker");
    worker.join();
    results_of(kHosted + "/probe?steps=%5B%5D");
    EXPECT_EQ(app.current_url("main-app"), kHosted + "/probe?steps=%5B%5D");
    app.request_exit(0);
  });
}

TEST_F(Toolkit, AHiddenWindowPreparedWhenIdlePaintsItsPageBeforeItsFirstShow) {
  expect_run(0, [&](Application& app) {
    const std::string url = probe(kHosted, {{{"painted", true}}});
    Windows& windows = app.windows();
    EXPECT_EQ(windows.create_if_absent(
                  {.label = "prepared", .title = "Prepared", .url = url, .visible = false, .focused = false}),
              true);
    windows.prepare_when_idle("prepared", "none");
    // The report has to come while the window is still hidden, so it is awaited before the first
    // show. The prefix leaves out the query, which matches because pages are compared by how their
    // address begins.
    EXPECT_EQ(results_of(kHosted + "/probe").value("results", json()), json::array({{{"ok", "painted"}}}));
    EXPECT_EQ(app.is_visible("prepared"), false);
    // Its first show is that same page.
    EXPECT_TRUE(windows.show("prepared").has_value());
    EXPECT_EQ(app.is_visible("prepared"), true);
    EXPECT_EQ(app.current_url("prepared"), url);
    app.request_exit(0);
  });
}

TEST_F(Toolkit, ACloseHandlerMayCancelAndTheLastWindowClosedAsksToExit) {
  // Both variables live outside the scenario because the close handler refers to them and stays
  // registered after the scenario returns.
  int asked = 0;
  bool cancel = true;
  expect_run(0, [&](Application& app) {
    app.windows().on_close_requested("control-center", [&] {
      ++asked;
      return cancel;
    });
    // The first close is answered with true, which keeps the window, and the call still succeeds.
    // The second gets false and removes it, so the handler is asked twice.
    ASSERT_TRUE(app.close("control-center").has_value());
    EXPECT_TRUE(app.windows().exists("control-center"));
    cancel = false;
    ASSERT_TRUE(app.close("control-center").has_value());
    EXPECT_FALSE(app.windows().exists("control-center"));
    EXPECT_TRUE(app.windows().labels().empty());
  });
  EXPECT_EQ(asked, 2);
  using K = RunEvent::Kind;
  // No exit was requested by the scenario. Closing the last window raises an exit request without
  // a code, and the loop then ends with 0.
  const decltype(run_events_) expected = {{K::Ready, {}}, {K::ExitRequested, {}}, {K::Exit, 0}};
  EXPECT_EQ(run_events_, expected);
}

TEST_F(Toolkit, ARunEventHandlerMayCancelAnExitRequest) {
  const auto keep_running_once = [&](Application& app, RunEvent& event) {
    // Only the request with code 3 is held back. If the filter let 4 through to prevent_exit as
    // well, nothing would end the loop.
    if (event.kind() != RunEvent::Kind::ExitRequested || event.exit_code() != 3) return;
    event.prevent_exit();
    // Still running: windows answer, and the next request ends the loop.
    EXPECT_TRUE(app.windows().exists("control-center"));
    app.request_exit(4);
  };
  expect_run(
      4, [&](Application& app) { app.request_exit(3); }, keep_running_once);
  using K = RunEvent::Kind;
  const decltype(run_events_) expected = {
      {K::Ready, {}}, {K::ExitRequested, 3}, {K::ExitRequested, 4}, {K::Exit, 4}};
  EXPECT_EQ(run_events_, expected);
}

TEST_F(Toolkit, ASetupFailureEndsStartUpWithItsError) {
  // The application is built by hand here because the fixture's run() installs a setup hook that
  // always succeeds.
  Builder builder;
  builder.setup([](Application& app) -> Status {
    EXPECT_TRUE(app.windows().exists("control-center"));  // created, hidden, before the hook
    EXPECT_EQ(app.is_visible("control-center"), false);
    return fail("failed to open desktop store");
  });
  auto app = builder.build(*Context::load(embedded::config_document()));
  ASSERT_TRUE(app.has_value());
  const auto code = (*app)->run({});
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().chain(), "the setup hook failed: failed to open desktop store");
}

TEST_F(Toolkit, LinksToNewWindowsGoToTheSystemBrowser) {
  struct Case {
    std::string link;
    bool opened;
  };
  // The file link first: had it reached the opener, it would be there before the ones after it.
  const std::vector<Case> cases = {
      {"file:///etc/passwd", false},
      {"https://docs.korvanta.test/guide?x=1", true},
      {"mailto:ops@korvanta.test", true},
  };
  expect_run(0, [&](Application& app) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.link);
      run_probe(app, "main-app", probe(kHosted, {{{"link", c.link}}}), kHosted);
      // Counted after the page has loaded and before the click, so the wait below can be satisfied
      // only by what this click opened.
      const std::size_t before = opener_->opened.size();
      click_link("main-app");
      if (c.opened) {
        wait_until([&] { return opener_->opened.size() > before; }, "the opener");
        EXPECT_EQ(opener_->opened.back(), c.link);
      }
      EXPECT_EQ(app.windows().labels().size(), 2u);  // no window of its own
    }
    // Comparing the whole list also covers the refused file link, for which the loop has nothing
    // to wait.
    EXPECT_EQ(opener_->opened,
              (std::vector<std::string>{"https://docs.korvanta.test/guide?x=1", "mailto:ops@korvanta.test"}));
    app.request_exit(0);
  });
}

}  // namespace
}  // namespace korvanta::webview
