// The toolkit under Xvfb with real WebKit pages: the embedded test page in the Control Center window and
// remote pages served by test_server.py, which stands in for every host through a proxy.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "fakes.hpp"
#include "platform/store/json_file_store.hpp"
#include "platform/store/stored_window_memory.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/embedded_files.hpp"
#include "shell/apply.hpp"
#include "shell/commands.hpp"
#include "shell/shell.hpp"
#include "shell/state.hpp"

namespace korvanta::webview {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// ---- the test web ----------------------------------------------------------------------------------

class WebServer {
 public:
  // Starts the Python server with pipes on its stdin and stdout, blocks until it has written one
  // line of JSON, and passes what that line says on through environment variables. The proxy port
  // is thus known before an application is built. The watch added at the end keeps a pointer to
  // this object, so the object must stay where it is while the loop runs.
  void start() {
    const std::string script = std::string(KORVANTA_GUI_TEST_DIR) + "/test_server.py";
    gchar* argv[] = {const_cast<gchar*>("python3"), const_cast<gchar*>(script.c_str()), nullptr};
    gint in = -1;
    gint out = -1;
    GError* error = nullptr;
    // The null for stderr leaves the server writing to the test's own stderr, so a Python
    // traceback shows up in the test output.
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid_,
                                         &in, &out, nullptr, &error))
        << (error ? error->message : "");
    stdin_ = in;
    channel_ = g_io_channel_unix_new(out);
    gchar* line = nullptr;
    // This read happens before the watch exists, which keeps the greeting out of the reports.
    ASSERT_EQ(g_io_channel_read_line(channel_, &line, nullptr, nullptr, nullptr), G_IO_STATUS_NORMAL);
    const json hello = json::parse(line);
    g_free(line);
    port_ = hello.at("port").get<int>();
    setenv("KORVANTA_TEST_PROXY", ("http://127.0.0.1:" + std::to_string(port_)).c_str(), 1);
    setenv("KORVANTA_TEST_TLS_CERT", hello.at("cert").get<std::string>().c_str(), 1);
    setenv(
        "KORVANTA_TEST_TLS_HOSTS",
        "app.korvanta.test,www.app.korvanta.test,evil.test,xn--bcher-kva.korvanta.test,report.korvanta.test",
        1);
    // The watch runs on the default main context. Reports therefore arrive only while something
    // pumps that loop, as wait_until() and send() do.
    g_io_add_watch(channel_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_output, this);
  }

  // Sends the server a command ("down HOST", "up HOST") and waits until it has taken it.
  void send(const std::string& command) {
    // The same command may be sent more than once in a test, so answers that were there before
    // this one are passed over.
    const std::size_t before = reports.size();
    const std::string line = command + "\n";
    ASSERT_EQ(write(stdin_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // The range is built anew on each round because on_output() appends to the vector while the
    // loop turns, which can move its elements.
    while (std::ranges::none_of(reports.begin() + static_cast<std::ptrdiff_t>(before), reports.end(),
                                [&](const json& r) { return r.at("report").value("done", "") == command; })) {
      // TRUE lets the iteration sleep until there is something to dispatch, and the server's
      // answer is what wakes it.
      g_main_context_iteration(nullptr, TRUE);
    }
  }

  void stop() {
    if (stdin_ >= 0) close(stdin_);  // the server ends when its stdin closes
    if (pid_ > 0) g_spawn_close_pid(pid_);
  }

  // Reports that the pages posted, in arrival order (main thread).
  std::vector<json> reports;

 private:
  // Takes one line per call and parses it as one report. Returning TRUE keeps the watch, while
  // FALSE at the end of the stream or on a read error removes it.
  static gboolean on_output(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* self = static_cast<WebServer*>(data);
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return FALSE;
    self->reports.push_back(json::parse(line));
    g_free(line);
    return TRUE;
  }

  GPid pid_ = 0;
  // Stays -1 until the server has started, which is how stop() knows whether there is a pipe to
  // close.
  int stdin_ = -1;
  int port_ = 0;
  GIOChannel* channel_ = nullptr;
};

// One server is shared by all tests. It belongs to main(), which sets this pointer before the
// tests run. Its reports are never cleared between tests, so the fixture remembers where its own
// begin.
WebServer* web = nullptr;

// With no extra characters allowed and FALSE for UTF-8, everything outside the unreserved ASCII
// set is escaped: "[]" becomes "%5B%5D" and "ü" becomes "%C3%BC". The result can stand as a single
// query value, even when it is a whole address with a query of its own.
std::string encode(const std::string& text) {
  gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string result = escaped;
  g_free(escaped);
  return result;
}

// A probe page at `origin` ("" for the embedded page) that runs `steps` and reports.
std::string probe(const std::string& origin, const json& steps, const std::string& path = "/probe") {
  return origin + path + "?steps=" + encode(steps.dump());
}

// ---- the application under test --------------------------------------------------------------------

struct RecordingOpener final : UrlOpener {
  // The address arrives as a view, so a copy is stored that outlives the call. The lock lets calls
  // come from different threads.
  Status open(std::string_view url) override {
    std::lock_guard lock(mutex);
    opened.emplace_back(url);
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> opened;
};

class Toolkit : public ::testing::Test {
 protected:
  using Scenario = std::function<void(Application&)>;

  // Builds the application, runs `scenario` as its setup hook (it pumps the loop while it waits) and
  // returns what `run()` returned.
  Result<int> run(Scenario scenario, std::function<void(Application&, RunEvent&)> on_event = {}) {
    Builder builder;
    builder.url_opener(opener_);
    // The plain fixture has no memory and leaves the builder as it is. RememberingToolkit fills
    // the pointer in SetUp().
    if (memory_) builder.window_memory(memory_);
    // Capturing this is sound because the application is a local of run() and is gone before the
    // fixture is.
    builder.commands(desktop_command_names(), [this](Application&, CommandCall call, CommandReply reply) {
      answer(std::move(call), std::move(reply));
    });
    builder.setup([this, scenario](Application& app) -> Status {
      // Set just before the scenario starts, so reports left by earlier tests or by an earlier run
      // in the same test are not counted.
      first_report_ = web->reports.size();
      scenario(app);
      return {};
    });
    auto context = Context::load(embedded::config_document());
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a context that holds a value.
    EXPECT_TRUE(context.has_value()) << context.error().chain();
    auto app = builder.build(std::move(*context));
    EXPECT_TRUE(app.has_value()) << app.error().chain();
    // The expectation above records the failure but does not stop the function, so this return
    // keeps an absent application from being dereferenced.
    if (!app) return std::unexpected(app.error());
    app_ = app->get();
    auto code = (*app)->run([this, on_event](Application& a, RunEvent& event) {
      // The event is recorded before the test's handler sees it. A handler that asks for another
      // exit from within therefore leaves the list in order, with request 3 ahead of request 4.
      run_events_.push_back({event.kind(), event.exit_code()});
      if (on_event) on_event(a, event);
    });
    app_ = nullptr;
    return code;
  }

  void expect_run(int code, Scenario scenario, std::function<void(Application&, RunEvent&)> on_event = {}) {
    // The scenario must bring the loop to an end, by request_exit() or by closing the last window,
    // or this call does not return.
    const auto result = run(std::move(scenario), std::move(on_event));
    ASSERT_TRUE(result.has_value()) << result.error().chain();
    EXPECT_EQ(*result, code);
  }

  // The shell's stand-in: each command answers in its own way so the page sees every kind of answer.
  void answer(CommandCall call, CommandReply reply) {
    {
      // The lock covers the recording alone and is released before a reply is sent. The call is
      // copied because its command, window and arguments are still read below.
      std::lock_guard lock(calls_mutex_);
      calls_.push_back(call);
    }
    if (call.command == "desktop_get_state") {
      // Echoes the window label and the arguments, so the page's result shows what the bridge
      // delivered.
      reply(json{{"window", call.window}, {"args", call.args}});
    } else if (call.command == "desktop_install_update") {
      // The inner error is a cause that the page must not see: the bridge test expects the outer
      // sentence alone, without "disk full".
      reply(fail("failed to install the update", Error("disk full")));
    } else if (call.command == "desktop_check_for_updates") {
      // Replies from another thread to show that an answer need not come from the main thread. The
      // reply is captured by copy, since the parameter is gone once answer() returns.
      std::thread([reply] { reply(json{{"from", "worker"}}); }).detach();
    } else if (call.command == "desktop_clear_deep_links") {
      // Dropped without an answer.
    } else {
      reply(json(nullptr));
    }
  }

  // Pumps the loop until `done` holds; fails the test if it never does.
  bool wait_until(const std::function<bool()>& done, const char* what) {
    // The condition is tested before the loop is pumped, so one that already holds returns at
    // once. The limit uses the steady clock, which changes to the system time do not disturb.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        // Records a failure without leaving the test. Callers that cannot go on without the result
        // check the returned false.
        ADD_FAILURE() << "gave up waiting for " << what;
        return false;
      }
      // The iteration does not block, because conditions may depend on atomics or on a store that
      // another thread changes without waking this loop. The short sleep keeps the polling from
      // using a whole core.
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::vector<json> reports(const std::string& kind, const std::string& page_prefix = "") {
    std::vector<json> found;
    for (std::size_t i = first_report_; i < web->reports.size(); ++i) {
      const json& r = web->reports[i].at("report");
      // The object check comes first, since value() throws on JSON that is not an object.
      if (!r.is_object() || r.value("kind", "") != kind) continue;
      if (r.value("page", "").rfind(page_prefix, 0) != 0) continue;
      found.push_back(r);
    }
    return found;
  }

  // The results of the next probe page at `page_prefix` to finish.
  json results_of(const std::string& page_prefix) {
    // A page that finished before this call does not count. Call it while the page is still on its
    // way.
    const std::size_t before = reports("done", page_prefix).size();
    if (!wait_until([&] { return reports("done", page_prefix).size() > before; }, page_prefix.c_str()))
      return {};
    return reports("done", page_prefix).back();
  }

  json run_probe(Application& app, const std::string& label, const std::string& url,
                 const std::string& prefix) {
    // Counting before the navigation makes sure a fast page is not missed, and that loading the
    // same address again waits for a new report. The prefix is separate from the address because a
    // page may send the window elsewhere, and the report then comes from where it landed.
    const std::size_t before = reports("done", prefix).size();
    // An existing window is navigated and a missing one is created. The control center exists
    // before the scenario starts, so it takes the first path.
    if (app.windows().exists(label)) {
      EXPECT_TRUE(app.windows().navigate(label, url).has_value());
    } else {
      // The label doubles as the title, which lets helpers such as view_titled() find the window
      // by the name the tests use.
      EXPECT_EQ(app.windows().create_if_absent({.label = label, .title = label, .url = url}), true);
    }
    // After a timeout the caller gets an empty object, on which value() with a default still
    // works.
    if (!wait_until([&] { return reports("done", prefix).size() > before; }, url.c_str()))
      return json::object();
    return reports("done", prefix).back();
  }

  std::vector<CommandCall> calls() {
    // Hands out a copy, so the caller can go through the calls without holding the lock.
    std::lock_guard lock(calls_mutex_);
    return calls_;
  }

  // Shared with the builder, so the recorded addresses can still be read after an application has
  // ended.
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<WindowMemory> memory_;
  Application* app_ = nullptr;
  // The second part is the exit code an event carries. It is empty for Ready and for the exit
  // request that follows the closing of the last window.
  std::vector<std::pair<RunEvent::Kind, std::optional<int>>> run_events_;
  std::size_t first_report_ = 0;
  std::mutex calls_mutex_;
  std::vector<CommandCall> calls_;
};

// The origins have no trailing slash, because probe() and the tests append paths that begin with
// one.
const std::string kLocal = "korvanta-local://localhost";
const std::string kHosted = "https://app.korvanta.test";

json invoke(const std::string& command, json args = nullptr) {
  // A call without arguments leaves the "args" key out altogether, which is a different step from
  // one that passes an empty object.
  json step{{"invoke", command}};
  if (!args.is_null()) step["args"] = std::move(args);
  return step;
}

// ---- the bridge from the embedded page ---------------------------------------------------------------

TEST_F(Toolkit, TheEmbeddedPageCallsCommandsAndGetsEveryKindOfAnswer) {
  // The steps go through the kinds of answer in turn: a value, an error, a late reply from a
  // thread, a dropped reply, a refused name, unusable arguments and two built-in commands. The
  // capital S in desktop_get_State is deliberate and shows that names are matched exactly.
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
    // The results stand in the order of the steps. A reply dropped by the handler still settles
    // the page's call, as an error. The refusal quotes the full page address, so the expected text
    // has to rebuild the encoded steps. The last value is false because the window was never
    // shown.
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
  // Of the eight steps four are missing here: the refused name, the call whose arguments were an
  // array, and the two built-in commands, which are answered without the handler.
  for (const auto& call : calls()) names.push_back(call.command);
  EXPECT_EQ(names, (std::vector<std::string>{"desktop_get_state", "desktop_install_update",
                                             "desktop_check_for_updates", "desktop_clear_deep_links"}));
}

TEST_F(Toolkit, TheControlCenterMayHideItselfButNotShowOrCloseAnyWindow) {
  expect_run(0, [&](Application& app) {
    // The window starts hidden. Showing it first gives the hide step a change to make, which the
    // visibility check at the end can see.
    ASSERT_TRUE(app.windows().show("control-center").has_value());
    const json done = run_probe(app, "control-center",
                                probe("", {invoke("window:show"), invoke("window:close"),
                                           invoke("window:minimize"), invoke("window:hide")}),
                                kLocal + "/probe");
    const json& results = done.at("results");
    // Results 0 to 2 belong to show, close and minimize, which must all be refused. Result 3 is
    // the permitted hide, whose success carries null.
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(results[i].value("error", "").find("not allowed on window \"control-center\""),
                std::string::npos)
          << results[i];
    }
    EXPECT_EQ(results[3], json({{"ok", nullptr}}));
    EXPECT_TRUE(app.windows().exists("control-center"));
    EXPECT_EQ(app.is_visible("control-center"), false);
    app.request_exit(0);
  });
}

TEST_F(Toolkit, ServesTheEmbeddedPageWithItsTypesAndAnsweredUnknownPathsWithTheIndex) {
  // The first three paths name embedded files and keep their own types. The last two name none and
  // get the index page with status 200, even the one that ends in .js.
  const json steps = {{{"fetch", "/style.css"}},
                      {{"fetch", "/mark.svg"}},
                      {{"fetch", "/probe.js"}},
                      {{"fetch", "/desktop/links"}},
                      {{"fetch", "/no/such.js"}}};
  expect_run(0, [&](Application& app) {
    // The probe itself runs from /desktop/links, a path with no file behind it. That it reports at
    // all shows that the index page works when served under another path.
    const json done =
        run_probe(app, "control-center", probe("", steps, "/desktop/links"), kLocal + "/desktop/links");
    const json expected = {
        {{"ok", {{"status", 200}, {"type", "text/css"}, {"index", false}}}},
        {{"ok", {{"status", 200}, {"type", "image/svg+xml"}, {"index", false}}}},
        {{"ok", {{"status", 200}, {"type", "text/javascript"}, {"index", false}}}},
        {{"ok", {{"status", 200}, {"type", "text/html"}, {"index", true}}}},
        {{"ok", {{"status", 200}, {"type", "text/html"}, {"index", true}}}},
    };
    EXPECT_EQ(done.value("results", json()), expected);
    app.request_exit(0);
  });
}

TEST_F(Toolkit, TheControlCenterNeverLeavesTheLocalPage) {
  // Tries the hosted origin, a foreign site and a blank page, as none of the three may replace the
  // embedded page in this window.
  const json steps = {
      {{"go", kHosted + "/probe"}}, {{"go", "https://evil.test/probe"}}, {{"go", "about:blank"}}};
  expect_run(0, [&](Application& app) {
    const std::string url = probe("", steps);
    const json done = run_probe(app, "control-center", url, kLocal + "/probe");
    const std::string page = done.value("page", "");
    // The expected value is taken from the report, and all three steps have to agree with it.
    EXPECT_EQ(done.at("results"), json::array({{{"ok", page}}, {{"ok", page}}, {{"ok", page}}}));
    EXPECT_TRUE(opener_->opened.empty());  // not a link the person clicked
    app.request_exit(0);
  });
}

// ---- remote pages ----------------------------------------------------------------------------------

TEST_F(Toolkit, TheMainAppWindowAdmitsOnlyTheHostedOriginsOverTheirOwnScheme) {
  struct Case {
    std::string origin;
    bool admitted;
  };
  // The third case shares its host name with the first and differs only in the scheme, so it shows
  // that a grant covers the whole origin and not just the host.
  const std::vector<Case> cases = {
      {"https://app.korvanta.test", true},
      {"https://www.app.korvanta.test", true},
      {"http://app.korvanta.test", false},
      {"https://evil.test", false},
  };
  // One step for each kind of right: a shell command, an event subscription, a window operation
  // that no case may use, and a window query.
  const json steps = {invoke("desktop_sync_remote_state", {{"payload", json::object()}}),
                      {{"listen", "korvanta://state-changed"}},
                      invoke("window:hide"),
                      invoke("window:is_maximized")};
  expect_run(0, [&](Application& app) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.origin);
      // The recorded calls pile up over the cases, so each case is judged by what it adds.
      const std::size_t calls_before = calls().size();
      const std::string url = probe(c.origin, steps);
      const json done = run_probe(app, "main-app", url, c.origin);
      const json& results = done.at("results");
      // This must abort on a wrong count, as the indexing below would otherwise reach past the
      // results.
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
      // Hiding is refused on the admitted origins too. The hosted page holds some window rights
      // but not this one.
      EXPECT_EQ(results[2].value("error", "").rfind("command window:hide not allowed", 0), 0u);
      // An admitted page adds exactly one call, the sync command. Listening and the window steps
      // are answered without reaching the shell's handler.
      EXPECT_EQ(calls().size(), calls_before + (c.admitted ? 1 : 0));
    }
    EXPECT_EQ(app.is_visible("main-app"), true);
    app.request_exit(0);
  });
}

TEST_F(Toolkit, RefusesCallsFromSubFramesOfAnAdmittedPage) {
  // One frame has the same origin as the admitted page and the other is foreign. Both must be
  // refused, so sharing the origin gives a frame no rights.
  const json steps = {{{"frame", kHosted + "/subframe.html"}},
                      {{"frame", "https://evil.test/subframe.html"}}};
  expect_run(0, [&](Application& app) {
    run_probe(app, "main-app", probe(kHosted, steps), kHosted + "/probe");
    // The probe's own report does not stand for its frames, which post reports of kind "frame"
    // themselves, so those are awaited separately.
    wait_until([&] { return reports("frame").size() == 2; }, "both frames");
    for (const json& frame : reports("frame")) {
      SCOPED_TRACE(frame.dump());
      // The frame finds no bridge object, yet its report carries a reply to a call it made
      // regardless. The refusal therefore does not depend on hiding the object.
      EXPECT_EQ(frame.value("bridge", ""), "undefined");
      const std::string error = frame.at("reply").value("error", "");
      EXPECT_NE(error.find("(not called by the window's top-level page)"), std::string::npos);
    }
    app.request_exit(0);
  });
  // Checked after the run has ended, when no further call from the frames can be recorded.
  EXPECT_TRUE(calls().empty());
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

    std::thread worker([&] {
      // Two of the five emits must fail at once: one payload is not complete JSON and one name
      // contains spaces. Of the other three, the state change goes to the control center and to
      // the in-process listener, and the two numbers go to the main window.
      EXPECT_TRUE(app.events().emit(state_changed, R"({"unreadCount": 3})").has_value());
      EXPECT_TRUE(app.events().emit(other, "1").has_value());
      EXPECT_TRUE(app.events().emit(other, "2").has_value());
      EXPECT_FALSE(app.events().emit(state_changed, "{").has_value());
      EXPECT_FALSE(app.events().emit("not an event", "1").has_value());
    });
    // The emits are queued to this thread, which does not run until the worker is done.
    worker.join();
    // Three page reports and one in-process delivery are due. The expected list below would also
    // show a delivery that went to the wrong page.
    wait_until([&] { return reports("event").size() >= 3 && in_process.size() == 1; }, "the events");
    std::vector<std::pair<std::string, json>> seen;
    for (const json& r : reports("event")) {
      const std::string page = r.value("page", "");
      // Reports carry no window label, so the label is worked out from the address: pages at the
      // local origin belong to the control center.
      seen.emplace_back(page.rfind(kLocal, 0) == 0 ? "control-center" : "main-app",
                        json{{"event", r["event"]["event"]}, {"payload", r["event"]["payload"]}});
    }
    // The two pages post independently and their reports can interleave. Sorting by label and
    // payload makes the comparison independent of arrival order.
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
    // The data directory is the private one that main() sets up, so this store does not touch a
    // user's files.
    auto store =
        JsonFileStore::open(fs::path(g_get_user_data_dir()) / "listener-applies", "desktop-shell.json");
    ASSERT_TRUE(store.has_value());
    const DesktopShellConfig config{.remote_origin = kHosted, .dev_origin = "http://localhost:3000"};
    fakes::FakeApp fake;
    // The windows, the events, the run loop and the store are real, and the other ports are fakes.
    // The state therefore travels through the toolkit's own event delivery, which is what this
    // test is about.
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
    // The shell owns the state from here on, and this reference is how the test reaches it.
    DesktopShellState& state = shell.holder();

    std::vector<std::int32_t> heard;
    app.listen(std::string(kStateChangedEvent), [&](std::string_view, const json& payload) {
      heard.push_back(payload.at("unreadCount").get<std::int32_t>());
      // Applying on the first event only keeps this from going on forever. State 1 is heard, the
      // list has one entry and 2 is applied; when 2 is heard the list has two entries and nothing
      // more is applied.
      if (heard.size() == 1) {
        EXPECT_TRUE(
            apply_runtime_state(shell, state.update([](auto& s) { s.unread_count = 2; })).has_value());
      }
    });
    ASSERT_TRUE(apply_runtime_state(shell, state.update([](auto& s) { s.unread_count = 1; })).has_value());
    // The listener runs from the main loop, so the loop has to turn before either state is heard.
    wait_until([&] { return heard.size() == 2; }, "both states");
    EXPECT_EQ(heard, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(state.snapshot().unread_count, 2);
    app.request_exit(0);
  });
}

// ---- windows, closes and exits ---------------------------------------------------------------------

TEST_F(Toolkit, WindowOperationsWorkFromAnotherThread) {
  // The main thread only pumps here, while the worker and its four openers make every window call
  // from other threads.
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
          // The conditional picks which counter to raise. Both are atomic because the openers run
          // at the same time.
          ++(*opened ? created : found);
        });
      }
      for (auto& opener : openers) opener.join();
      EXPECT_EQ(std::pair(created.load(), found.load()), std::pair(1, 3));
      // A URL without a scheme is refused, and the list of labels checked below shows that no
      // window "x" was left behind.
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
      // Set as the last act of the worker, so the main thread leaves its wait only after the final
      // window call has returned.
      done = true;
    });
    // A bare join would stop the loop, and a window call that waits for the main thread could then
    // never finish.
    wait_until([&] { return done.load(); }, "the worker");
    worker.join();
    // The prefix includes the query, so the report of the window's first page, at plain /probe, is
    // not mistaken for this one.
    results_of(kHosted + "/probe?steps=%5B%5D");
    EXPECT_EQ(app.current_url("main-app"), kHosted + "/probe?steps=%5B%5D");
    app.request_exit(0);
  });
}

TEST_F(Toolkit, ACloseHandlerMayCancelAndTheLastWindowClosedAsksToExit) {
  int asked = 0;
  bool cancel = true;
  expect_run(0, [&](Application& app) {
    app.windows().on_close_requested("control-center", [&] {
      // Returning true means keep the window. The count shows that the handler is asked again for
      // every close, including the one it lets through.
      ++asked;
      return cancel;
    });
    ASSERT_TRUE(app.close("control-center").has_value());
    EXPECT_TRUE(app.windows().exists("control-center"));
    cancel = false;
    ASSERT_TRUE(app.close("control-center").has_value());
    EXPECT_FALSE(app.windows().exists("control-center"));
    // With the control center gone no window is left, and this alone leads to the exit request
    // expected below. That is why the scenario never asks for one.
    EXPECT_TRUE(app.windows().labels().empty());
  });
  EXPECT_EQ(asked, 2);
  using K = RunEvent::Kind;
  const decltype(run_events_) expected = {{K::Ready, {}}, {K::ExitRequested, {}}, {K::Exit, 0}};
  EXPECT_EQ(run_events_, expected);
}

TEST_F(Toolkit, ARunEventHandlerMayCancelAnExitRequest) {
  const auto keep_running_once = [&](Application& app, RunEvent& event) {
    // Passing over everything but code 3 lets the second request, code 4, go through and end the
    // loop.
    if (event.kind() != RunEvent::Kind::ExitRequested || event.exit_code() != 3) return;
    event.prevent_exit();
    // Still running: windows answer, and the next request ends the loop.
    EXPECT_TRUE(app.windows().exists("control-center"));
    app.request_exit(4);
  };
  expect_run(
      4, [&](Application& app) { app.request_exit(3); }, keep_running_once);
  using K = RunEvent::Kind;
  // The cancelled request with code 3 has no matching Exit event. The run ends once, with the code
  // of the request that was allowed.
  const decltype(run_events_) expected = {
      {K::Ready, {}}, {K::ExitRequested, 3}, {K::ExitRequested, 4}, {K::Exit, 4}};
  EXPECT_EQ(run_events_, expected);
}

TEST_F(Toolkit, ASetupFailureEndsStartUpWithItsError) {
  // run() cannot be used here, since its own setup hook reports success whatever the scenario
  // does.
  Builder builder;
  builder.setup([](Application& app) -> Status {
    EXPECT_TRUE(app.windows().exists("control-center"));  // created, hidden, before the hook
    EXPECT_EQ(app.is_visible("control-center"), false);
    return fail("failed to open desktop store");
  });
  auto app = builder.build(*Context::load(embedded::config_document()));
  ASSERT_TRUE(app.has_value());
  const auto code = (*app)->run({});
  // The failure comes back as the error of run() itself, with the hook's message chained behind
  // the step that failed.
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().chain(), "the setup hook failed: failed to open desktop store");
}

// ---- what the toolkit does on its own --------------------------------------------------------------

WebKitWebView* view_titled(const std::string& title) {
  // Searches the toplevel windows by title and returns a borrowed pointer, or null when none
  // matches. Only the lists are freed here, since the widgets belong to GTK.
  WebKitWebView* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    // A window may have no title, and comparing a string with a null pointer is undefined, so that
    // is ruled out first.
    if (gtk_window_get_title(window) != nullptr && title == gtk_window_get_title(window)) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
      // The web view, or the box that holds it above the find bar.
      if (WEBKIT_IS_WEB_VIEW(child)) {
        found = WEBKIT_WEB_VIEW(child);
      } else if (GTK_IS_CONTAINER(child)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* c = children; c != nullptr; c = c->next) {
          if (WEBKIT_IS_WEB_VIEW(c->data)) found = WEBKIT_WEB_VIEW(c->data);
        }
        g_list_free(children);
      }
    }
  }
  g_list_free(toplevels);
  return found;
}

// The value of the async function body `body` in the page of the window titled `title`, as text
// ("<error: ...>" when it threw).
std::string page_value(const std::string& title, const std::string& body) {
  // Turns an asynchronous script call into a plain function by pumping the loop until the callback
  // has filled the value. A missing window gives a text rather than a failure, so a condition
  // polled through wait_until() simply does not hold yet.
  WebKitWebView* view = view_titled(title);
  if (view == nullptr) return "<no such window>";
  std::optional<std::string> value;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        // A null value means that the script threw or could not be run, and then the error is set.
        // It becomes text as well, so the caller can compare or print it.
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // This points at the local variable of page_value(), which cannot return before the
        // callback has written to it.
        auto& out = *static_cast<std::optional<std::string>*>(data);
        if (v == nullptr) {
          out = std::string("<error: ") + error->message + ">";
          g_error_free(error);
          return;
        }
        gchar* text = jsc_value_to_string(v);
        out = text;
        g_free(text);
        g_object_unref(v);
      },
      &value);
  while (!value) g_main_context_iteration(nullptr, TRUE);
  return *value;
}

// For a person to look at: a picture of the display in $KORVANTA_GUI_ARTIFACTS/<name>.png, once the
// windows have had a moment to draw.
void capture(const std::string& name) {
  // Without the variable nothing happens, not even the delay, so ordinary runs are not slowed
  // down.
  const char* artifacts = std::getenv("KORVANTA_GUI_ARTIFACTS");
  if (artifacts == nullptr) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  // The loop must keep turning during the delay, as the windows are drawn from it. A plain sleep
  // would capture the state from before.
  while (std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (void)std::system(("import -window root " + std::string(artifacts) + "/" + name + ".png").c_str());
}

// Clicks the page's link in the window titled `title`. Script run by the application counts as a user
// gesture, as a person's click would.
void click_link(const std::string& title) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (gtk_window_get_title(window) == nullptr || title != gtk_window_get_title(window)) continue;
    auto* view = view_titled(title);
    // The script is started without a callback, so the click has not happened yet when this
    // returns. Callers wait for its effect.
    webkit_web_view_evaluate_javascript(view, "document.querySelector('a').click()", -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  g_list_free(toplevels);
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
      // The same window is used for all cases. After this returns the page with the link is in
      // place, ready for the click.
      run_probe(app, "main-app", probe(kHosted, {{{"link", c.link}}}), kHosted);
      const std::size_t before = opener_->opened.size();
      click_link("main-app");
      if (c.opened) {
        wait_until([&] { return opener_->opened.size() > before; }, "the opener");
        EXPECT_EQ(opener_->opened.back(), c.link);
      }
      // The control center and the main window are the two expected. A third would mean that the
      // link had opened a window inside the application.
      EXPECT_EQ(app.windows().labels().size(), 2u);  // no window of its own
    }
    // The file link was clicked first, so its absence ahead of the other two shows that it was
    // refused and not merely late.
    EXPECT_EQ(opener_->opened,
              (std::vector<std::string>{"https://docs.korvanta.test/guide?x=1", "mailto:ops@korvanta.test"}));
    app.request_exit(0);
  });
}

TEST_F(Toolkit, APageWhoseWebProcessDiedIsLoadedAgain) {
  expect_run(0, [&](Application& app) {
    // A path of its own lets the reports of this page be counted apart from those of others.
    const std::string page = probe(kHosted, json::array(), "/reloaded");
    run_probe(app, "main-app", page, kHosted + "/reloaded");
    const std::size_t before = reports("done", kHosted + "/reloaded").size();
    // The web processes are this process's descendants: children of bubblewrap when sandboxed.
    std::map<int, std::pair<int, std::string>> processes;  // pid → parent, name
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      // Skips entries of /proc that are not processes, as well as processes that ended between the
      // listing and the reading.
      if (!std::ranges::all_of(pid, ::isdigit) || !std::getline(stat, line)) continue;
      // A stat line reads like "77 (name) S 12 ...". The name may itself contain spaces or
      // parentheses, so it runs from the first opening to the last closing one. Two characters
      // past that stands the state, here S, followed by the parent, here 12.
      const auto open_paren = line.find('(');
      const auto close_paren = line.rfind(')');
      int ppid = 0;
      char state = 0;
      std::istringstream(line.substr(close_paren + 2)) >> state >> ppid;
      processes[std::stoi(pid)] = {ppid, line.substr(open_paren + 1, close_paren - open_paren - 1)};
    }
    // Climbs from a process to its parents, at most four steps, until it meets this test.
    // Processes of the same name that belong to another program are thus left alone.
    const auto ours = [&](int pid) {
      for (int depth = 0; depth < 4 && processes.contains(pid); ++depth) {
        pid = processes[pid].first;
        if (pid == getpid()) return true;
      }
      return false;
    };
    int killed = 0;
    for (const auto& [pid, process] : processes) {
      // Linux cuts process names to 15 characters, so WebKitWebProcess loses its last letter here.
      if (process.second.starts_with("WebKitWebProces") && ours(pid))
        killed += kill(pid, SIGKILL) == 0 ? 1 : 0;
    }
    // If no process had been killed there would be no reload to wait for, and this says so before
    // the wait runs out.
    EXPECT_GT(killed, 0);
    wait_until([&] { return reports("done", kHosted + "/reloaded").size() > before; }, "the reload");
    app.request_exit(0);
  });
}

// ---- the error page ----------------------------------------------------------------------------------

TEST_F(Toolkit, APageThatCannotBeReachedIsReplacedByAnErrorPageWithoutBridgeRightsThatLoadsItAgain) {
  const std::string offline = probe(kHosted, json::array(), "/offline");
  // The retry button serves as the sign of the error page. While a page is still loading, the
  // script gives something other than "yes" and the wait goes on.
  const auto error_page_shown = [&] {
    return page_value("main-app", "return document.getElementById('retry') ? 'yes' : 'no';") == "yes";
  };
  const auto reason = [&] {
    return page_value("main-app", "return document.getElementById('reason').textContent;");
  };
  // Sent before the application exists, so the window's very first load already fails. send()
  // pumps the loop itself and needs no running application.
  web->send("down app.korvanta.test");
  expect_run(0, [&](Application& app) {
    // The window is created directly, because run_probe() would wait for a report that an
    // unreachable page cannot send.
    EXPECT_EQ(app.windows().create_if_absent({.label = "main-app", .title = "main-app", .url = offline}),
              true);
    if (!wait_until(error_page_shown, "the error page")) {
      ADD_FAILURE() << app.current_url("main-app").value_or("") << ": "
                    << page_value("main-app", "return document.documentElement.outerHTML;");
      // The loop has to be ended on this early way out as well, or run() would not return.
      app.request_exit(0);
      return;
    }
    EXPECT_THAT(reason(), HasSubstr("app.korvanta.test closed the connection without answering"));
    EXPECT_EQ(app.current_url("main-app").value_or(""), "about:blank");
    // Both outcomes of the promise are turned into text, so a refusal is read as a value and not
    // as a script error. The window still has the label main-app, yet the error page has none of
    // the hosted page's rights.
    EXPECT_THAT(page_value("main-app",
                           "return await window.korvantaDesktop.invoke('desktop_get_state')"
                           ".then(() => 'answered', (e) => String(e));"),
                HasSubstr("not allowed"));
    EXPECT_TRUE(calls().empty());
    capture("offline-page");

    // The server is back: Retry loads the page.
    web->send("up app.korvanta.test");
    // Counted after the server is back and before the click, so the next report can only come from
    // the retried load.
    const std::size_t before = reports("done", kHosted + "/offline").size();
    (void)page_value("main-app", "document.getElementById('retry').click(); return '';");
    wait_until([&] { return reports("done", kHosted + "/offline").size() > before; }, "the retried page");

    // Down again, then the network monitor reports a network: the page loads by itself.
    web->send("down app.korvanta.test");
    ASSERT_TRUE(app.windows().navigate("main-app", offline).has_value());
    // The probe page that was on screen has no retry button, so seeing one means that the new load
    // has failed.
    wait_until(error_page_shown, "the error page again");
    web->send("up app.korvanta.test");
    const std::size_t again = reports("done", kHosted + "/offline").size();
    // The signal is raised by hand, with TRUE for an available network, so the test needs no
    // change to the machine's real network.
    g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
    wait_until([&] { return reports("done", kHosted + "/offline").size() > again; },
               "the page after the network came back");

    // A certificate that does not hold is never accepted: the page says why and offers only Retry.
    ASSERT_TRUE(app.windows()
                    .navigate("main-app", probe("https://untrusted.korvanta.test", json::array()))
                    .has_value());
    wait_until(error_page_shown, "the certificate error page");
    EXPECT_THAT(reason(), HasSubstr("The certificate of untrusted.korvanta.test"));
    // A single button means that there is no way to go on despite the certificate.
    EXPECT_EQ(page_value("main-app", "return String(document.querySelectorAll('button').length);"), "1");
    app.request_exit(0);
  });
}

// ---- what the main window keeps and offers ---------------------------------------------------------

GtkWindow* window_titled(const std::string& title) {
  // Looks the window up afresh on each call and returns a borrowed pointer, or null while no
  // window has that title.
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (gtk_window_get_title(window) != nullptr && title == gtk_window_get_title(window)) found = window;
  }
  g_list_free(toplevels);
  return found;
}

// Adds a window memory backed by a real store in a temporary directory. The store lives as long as
// the test and not just one run, so a second application started in the same test finds what the
// first one saved.
class RememberingToolkit : public Toolkit {
 protected:
  void SetUp() override {
    char base[] = "/tmp/korvanta-memory-XXXXXX";
    // mkdtemp() replaces the X characters in place, which is why the name is a writable array and
    // not a string literal.
    directory_ = mkdtemp(base);
    auto opened = JsonFileStore::open(directory_, "desktop-shell.json");
    ASSERT_TRUE(opened.has_value());
    store_ = *opened;
    // run() hands this memory to every application it builds. The store is reached through a
    // function that reads store_ when it is called.
    memory_ =
        std::make_shared<StoredWindowMemory>([this]() -> Result<std::shared_ptr<Store>> { return store_; });
  }
  void TearDown() override {
    // The store saves on its own thread: let it finish before its directory goes.
    memory_.reset();
    // The memory was released first because it can still reach the store through its function. The
    // directory is removed last, once nothing is left to write to it.
    store_.reset();
    fs::remove_all(directory_);
  }

  json remembered(const std::string& label) {
    // A store without the key counts as an empty object, and a label that is not in it gives null.
    // A comparison with an expected place is then just false, so it can be polled.
    return store_->get(kWindowsStoreKey).value_or(json::object()).value(label, json());
  }

  // Creates the main window at `page` and waits until it is on screen.
  GtkWindow* open_main(Application& app, const std::string& page) {
    EXPECT_EQ(app.windows().create_if_absent({.label = "main-app", .title = "main-app", .url = page}), true);
    wait_until(
        [] {
          // The lookup is repeated on every try, as the window may not be there at first. Mapped
          // is a stricter test than visible: the window has actually been put on the display.
          return window_titled("main-app") && gtk_widget_get_mapped(GTK_WIDGET(window_titled("main-app")));
        },
        "the main window to show");
    return window_titled("main-app");
  }

  fs::path directory_;
  std::shared_ptr<Store> store_;
};

TEST_F(RememberingToolkit, WindowsComeBackWhereTheyWereAndOnScreenWhenThatPlaceIsGone) {
  const std::string page = kHosted + "/find.html";
  const json moved = {{"x", 140}, {"y", 90}, {"width", 1250}, {"height", 820}, {"maximized", false}};
  expect_run(0, [&](Application& app) {
    // The first run moves the window and waits until all five remembered values match. Leaving
    // earlier could end the run before the new size or position was noted.
    GtkWindow* window = open_main(app, page);
    gtk_window_move(window, 140, 90);
    gtk_window_resize(window, 1250, 820);
    wait_until([&] { return remembered("main-app") == moved; }, "the new place to be remembered");
    app.request_exit(0);
  });
  // A new application with the same store must place the window without being told, so nothing is
  // moved here.
  expect_run(0, [&](Application& app) {
    GtkWindow* window = open_main(app, page);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ((std::array{x, y, width, height}), (std::array{140, 90, 1250, 820}));
    app.request_exit(0);
  });

  // The monitor it was on is gone. (Without a window manager on this display nothing can be maximised,
  // so the maximised state is not checked here.)
  store_->set(
      kWindowsStoreKey,
      {{"main-app", {{"x", 5000}, {"y", 4000}, {"width", 1250}, {"height", 820}, {"maximized", false}}}});
  expect_run(0, [&](Application& app) {
    GtkWindow* window = open_main(app, page);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    // The whole window has to fit the 1920 by 1080 display. At 1250 by 820 that allows x up to 670
    // and y up to 260, so the remembered 5000 and 4000 cannot have been used.
    EXPECT_TRUE(x >= 0 && y >= 0 && x + width <= 1920 && y + height <= 1080) << x << "," << y;
    app.request_exit(0);
  });
}

// Presses `key` with `modifiers` in the window titled `title`: the event GTK would make of it, handed to
// GTK's own event handling.
void press(const std::string& title, guint key, GdkModifierType modifiers) {
  // Builds a key press for a window that must already be on screen. GTK's handlers run before this
  // returns, so a shortcut handled by the window has taken effect by then. Keys meant for the page
  // are dealt with later, in the web process.
  GdkDisplay* display = gdk_display_get_default();
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // The event takes over this reference and gives it up in gdk_event_free(). Without it the window
  // would lose a reference it still needs.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_titled(title)))));
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = modifiers;
  event->key.keyval = key;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // Finds a physical key that produces the symbol and uses the first one. The key code and group
  // matter to handlers that translate the hardware key again instead of reading keyval.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), key, &keys, &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

TEST_F(RememberingToolkit, TheMainWindowZoomsFindsAndPrintsFromTheKeyboardAndKeepsItsZoom) {
  const std::string page = kHosted + "/find.html";
  const auto zoom = [] { return webkit_web_view_get_zoom_level(view_titled("main-app")); };
  expect_run(0, [&](Application& app) {
    open_main(app, page);
    wait_until([&] { return page_value("main-app", "return document.title;") == "Instances"; }, "the page");
    // Plus and equal both have to zoom in, since they often share a key. The two presses together
    // lead from 1 to 1.25.
    press("main-app", GDK_KEY_plus, GDK_CONTROL_MASK);
    press("main-app", GDK_KEY_equal, GDK_CONTROL_MASK);
    wait_until([&] { return zoom() == 1.25; }, "two steps of zoom");
    wait_until([&] { return remembered("main-app").value("zoom", 0.0) == 1.25; },
               "the zoom to be remembered");

    // Find: Ctrl+F opens the bar with the keyboard in its entry.
    press("main-app", GDK_KEY_f, GDK_CONTROL_MASK);
    // The shortcut has already been handled, so the focus can be read without waiting. The
    // assertion guards the casts below.
    GtkWidget* entry = gtk_window_get_focus(window_titled("main-app"));
    ASSERT_TRUE(GTK_IS_SEARCH_ENTRY(entry));
    gtk_entry_set_text(GTK_ENTRY(entry), "instance");
    GtkWidget* row = gtk_widget_get_parent(entry);
    GList* children = gtk_container_get_children(GTK_CONTAINER(row));
    // The match count is found by its position, as the last child of the row that holds the entry.
    // A change to the order of the bar's widgets has to be followed here.
    GtkLabel* matches = GTK_LABEL(g_list_last(children)->data);
    g_list_free(children);
    wait_until([&] { return std::string(gtk_label_get_text(matches)) == "4 matches"; }, "the matches");
    // The search text is in lower case and the selection starts with a capital, so the search
    // ignores case. The selection also shows that a match was marked in the page.
    EXPECT_THAT(page_value("main-app", "return String(window.getSelection());"), HasSubstr("Instance"));
    capture("find-bar");
    gtk_entry_set_text(GTK_ENTRY(entry), "nowhere to be found");
    wait_until([&] { return std::string(gtk_label_get_text(matches)) == "No matches"; }, "no matches");
    // Escape closes the bar and gives the keyboard back to the page.
    press("main-app", GDK_KEY_Escape, static_cast<GdkModifierType>(0));
    wait_until(
        [&] {
          return gtk_window_get_focus(window_titled("main-app")) == GTK_WIDGET(view_titled("main-app"));
        },
        "the page to have the keyboard again");
    EXPECT_FALSE(
        gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(gtk_widget_get_ancestor(entry, GTK_TYPE_SEARCH_BAR))));

    // Print: Ctrl+P opens the print dialog, which the test cancels.
    bool dialog_seen = false;
    // The timer is set before the key is pressed because a print dialog can run a main loop of its
    // own, and the press would then not return until the dialog has closed. The timer still fires
    // inside such a loop, finds the dialog and cancels it.
    const guint watch = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          GList* toplevels = gtk_window_list_toplevels();
          for (GList* item = toplevels; item != nullptr; item = item->next) {
            if (std::string(G_OBJECT_TYPE_NAME(item->data)) == "GtkPrintUnixDialog" &&
                gtk_widget_get_visible(GTK_WIDGET(item->data))) {
              *static_cast<bool*>(data) = true;
              gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
            }
          }
          g_list_free(toplevels);
          return G_SOURCE_CONTINUE;
        },
        &dialog_seen);
    press("main-app", GDK_KEY_p, GDK_CONTROL_MASK);
    wait_until([&] { return dialog_seen; }, "the print dialog");
    // The timer holds a pointer to the local flag, so it must go before the scenario returns.
    g_source_remove(watch);

    // Spelling is checked in the user's languages that have a dictionary.
    const gchar* const* languages =
        webkit_web_context_get_spell_checking_languages(webkit_web_view_get_context(view_titled("main-app")));
    ASSERT_NE(languages, nullptr);
    // main() asks for en_US and xx_YY. The second has no dictionary and has to be missing from the
    // list.
    EXPECT_EQ(std::vector<std::string>(languages, languages + g_strv_length(const_cast<gchar**>(languages))),
              std::vector<std::string>{"en_US"});
    app.request_exit(0);
  });
  expect_run(0, [&](Application& app) {
    open_main(app, page);
    // The second run starts with the zoom of the first one, before any key has been pressed.
    EXPECT_EQ(zoom(), 1.25);
    press("main-app", GDK_KEY_0, GDK_CONTROL_MASK);
    press("main-app", GDK_KEY_minus, GDK_CONTROL_MASK);
    // Ctrl+0 goes back to 1 and Ctrl+minus takes one step down to 0.9. Going down one step from
    // 1.25 would end elsewhere, so the reset is tested too.
    wait_until([&] { return zoom() == 0.9; }, "back to 100% and one step out");
    app.request_exit(0);
  });
}

// ---- the bar over a page of another site ---------------------------------------------------------

// The main window's bar over pages of another site, with its sentence and its buttons.
struct ForeignBar {
  // All four pointers are borrowed from the window and stay null when the part is not found.
  GtkWidget* bar = nullptr;
  GtkLabel* message = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* back = nullptr;

  // Mapped is asked rather than visible, so a bar inside a hidden parent does not count as shown.
  bool shown() const { return bar != nullptr && gtk_widget_get_mapped(bar); }
  // What it says, without the word joiner that keeps the address on one line.
  std::string text() const {
    if (message == nullptr) return "";
    std::string text = gtk_label_get_text(message);
    // The word joiner takes three bytes in UTF-8, hence the 3.
    if (const auto at = text.find("\u2060"); at != std::string::npos) text.erase(at, 3);
    return text;
  }
};

// Takes the bar apart by walking the window's widgets anew on each call, so callers can poll it. A
// window that is missing or has no bar gives an empty result, which reads as not shown and without
// text.
ForeignBar foreign_bar(const std::string& title) {
  ForeignBar found;
  GtkWindow* window = window_titled(title);
  if (window == nullptr || !GTK_IS_CONTAINER(gtk_bin_get_child(GTK_BIN(window)))) return found;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
  for (GList* c = children; c != nullptr; c = c->next) {
    if (GTK_IS_INFO_BAR(c->data)) found.bar = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  if (found.bar == nullptr) return found;
  GList* content =
      gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(found.bar))));
  // The sentence is expected to be the first widget in the content area.
  if (content != nullptr) found.message = GTK_LABEL(content->data);
  g_list_free(content);
  GList* buttons =
      gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_action_area(GTK_INFO_BAR(found.bar))));
  for (GList* b = buttons; b != nullptr; b = b->next) {
    const std::string label = gtk_button_get_label(GTK_BUTTON(b->data));
    // Labels are compared with their mnemonic underscore, which marks the Alt shortcut and is not
    // displayed.
    if (label == "_Open in Browser") found.open = GTK_WIDGET(b->data);
    if (label == "_Back to Korvanta") found.back = GTK_WIDGET(b->data);
  }
  g_list_free(buttons);
  return found;
}

// The widget with the keyboard focus in the window titled `title` once it has stayed there for 300 ms: a
// Tab that leaves the page is handled in the web process, which hands the focus back some time later.
GtkWidget* settled_focus(const std::string& title) {
  GtkWidget* focus = gtk_window_get_focus(window_titled(title));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    // Null tells the caller that the focus is still moving. Used inside wait_until(), this starts
    // a fresh 300 ms on the next try.
    if (gtk_window_get_focus(window_titled(title)) != focus) return nullptr;
  }
  return focus;
}

std::string accessible_name(GtkWidget* widget) {
  // A widget without an accessible name gives an empty string, since a std::string must not be
  // built from null.
  const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
  return name != nullptr ? name : "";
}

TEST_F(Toolkit, APageOfAnotherSiteInTheMainWindowGetsABarThatNamesItsSiteAndLeadsBack) {
  const auto landing = [](const std::string& origin) { return probe(origin, json::array(), "/landed"); };
  const std::string evil = "https://evil.test";
  const std::string idn = "https://xn--bcher-kva.korvanta.test";
  struct Case {
    std::string how;
    json step;         // what the hosted page does
    std::string page;  // where it lands
    std::string site;  // what the bar names
  };
  // Each case reaches the other site in a different way: by redirect, script, form or an
  // international host name. The port belongs to the site that is named. For the last case the
  // page reports the ASCII form of the host, while the bar shows the readable form inside
  // direction isolates, followed by the ASCII form in parentheses.
  const std::vector<Case> cases = {
      {"a redirect", {{"go", kHosted + "/redirect?to=" + encode(landing(evil))}}, landing(evil), evil},
      {"a scripted load",
       {{"go", landing("http://evil.test:8080")}},
       landing("http://evil.test:8080"),
       "http://evil.test:8080"},
      {"a form post", {{"post", landing(evil)}}, landing(evil), evil},
      {"an international host",
       {{"go", landing("https://bücher.korvanta.test")}},
       landing(idn),
       "https://\u2068bücher.korvanta.test\u2069 (xn--bcher-kva.korvanta.test)"},
  };
  // The way back must lead to the route the application was on when it left, not to the address it
  // was first loaded from.
  const std::string home = kHosted + "/settings";
  expect_run(0, [&](Application& app) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.how);
      // The hosted application, loaded, moves to a route of its own, then leaves for the other site.
      run_probe(app, "main-app", probe(kHosted, {{{"pause", 1000}}, {{"route", "/settings"}}, c.step}),
                c.page);
      const std::string message = "This page is not part of Korvanta. It comes from " + c.site + ".";
      if (!wait_until(
              [&] { return foreign_bar("main-app").shown() && foreign_bar("main-app").text() == message; },
              "the bar")) {
        // Shows the sentence that was there instead. The loop stops here, but the scenario goes on
        // to its exit request.
        ADD_FAILURE() << foreign_bar("main-app").text();
        break;
      }
      const ForeignBar bar = foreign_bar("main-app");
      if (c.how == "an international host") capture("foreign-page-bar");

      // With the keyboard alone: Tab leaves the page for the bar, Shift+Tab and Tab move between its
      // buttons, and Space and Enter press them.
      [&] {
        // These steps sit in a lambda of their own because a failed ASSERT returns from the
        // function around it. That way the next case still runs and the scenario still reaches its
        // exit.
        gtk_widget_grab_focus(GTK_WIDGET(view_titled("main-app")));
        press("main-app", GDK_KEY_Tab, GdkModifierType(0));
        GtkWidget* reached = nullptr;
        ASSERT_TRUE(wait_until(
            [&] {
              reached = settled_focus("main-app");
              return reached == bar.open || reached == bar.back;
            },
            "focus on the bar"));
        // Tab may enter the bar at either button. Stepping back from the second one makes the rest
        // start from the same place.
        if (reached == bar.back) press("main-app", GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
        ASSERT_EQ(gtk_window_get_focus(window_titled("main-app")), bar.open);
        const std::size_t opened = opener_->opened.size();
        press("main-app", GDK_KEY_space, GdkModifierType(0));
        ASSERT_TRUE(wait_until([&] { return opener_->opened.size() > opened; }, "the browser"));
        // The browser must be given the address where the page landed, not the one the hosted page
        // set out for, which matters for the redirect and the international host.
        EXPECT_EQ(opener_->opened.back(), c.page);
        press("main-app", GDK_KEY_Tab, GdkModifierType(0));
        ASSERT_EQ(gtk_window_get_focus(window_titled("main-app")), bar.back);
        const std::size_t before = reports("done", home).size();
        press("main-app", GDK_KEY_Return, GdkModifierType(0));
        // The report from the hosted route shows that the page was loaded again, and the bar must
        // disappear after that.
        wait_until([&] { return reports("done", home).size() > before; }, "the hosted route");
        wait_until([&] { return !foreign_bar("main-app").shown(); }, "the bar to go");
      }();
    }

    // What a screen reader is told: an alert that says where the page is from, and two named buttons.
    run_probe(app, "main-app", landing(evil), evil);
    wait_until([&] { return foreign_bar("main-app").shown(); }, "the bar");
    const ForeignBar bar = foreign_bar("main-app");
    AtkObject* accessible = gtk_widget_get_accessible(bar.bar);
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_ALERT);
    // The spoken name is the same sentence without the invisible word joiner, while the button
    // names drop their underscores.
    EXPECT_EQ(accessible_name(bar.bar),
              "This page is not part of Korvanta. It comes from https://evil.test.");
    EXPECT_EQ(accessible_name(bar.open), "Open in Browser");
    EXPECT_EQ(accessible_name(bar.back), "Back to Korvanta");

    // Alt+B from inside the page; the www. variant of the hosted origin is no other site.
    gtk_widget_grab_focus(GTK_WIDGET(view_titled("main-app")));
    const std::size_t before = reports("done", home).size();
    // GDK_MOD1_MASK is normally the Alt key. The focus was put into the page first, so the
    // shortcut has to work without the bar having the keyboard.
    press("main-app", GDK_KEY_b, GDK_MOD1_MASK);
    wait_until([&] { return reports("done", home).size() > before; }, "the hosted route");
    EXPECT_FALSE(foreign_bar("main-app").shown());
    // A page that must show no bar has nothing to wait for, so its finished report marks the
    // moment to look.
    run_probe(app, "main-app", landing("https://www.app.korvanta.test"), "https://www.app.korvanta.test");
    EXPECT_FALSE(foreign_bar("main-app").shown());
    app.request_exit(0);
  });
}

TEST_F(Toolkit, TheHostedSessionSurvivesARestart) {
  expect_run(0, [&](Application& app) {
    run_probe(app, "main-app", probe(kHosted, {{{"store", "kept"}}}), kHosted);
    app.request_exit(0);
  });
  // A new application in the same process plays the part of the restart. It finds the data because
  // both runs share the data directory that main() prepared.
  expect_run(0, [&](Application& app) {
    const json done = run_probe(app, "main-app", probe(kHosted, {{{"read", true}}}), kHosted);
    EXPECT_EQ(done.at("results")[0].at("ok").value("local", json()), "kept");
    // The cookie is searched as text because the page reports the whole cookie string, which may
    // hold more than this entry.
    EXPECT_NE(done.at("results")[0].at("ok").value("cookie", "").find("session=kept"), std::string::npos);
    app.request_exit(0);
  });
}

}  // namespace
}  // namespace korvanta::webview

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A private XDG tree, so the web data of these runs never mixes with a user's.
  char base[] = "/tmp/korvanta-gui-XXXXXX";
  // Everything the runs write goes below this directory, so one removal at the end clears it. The
  // variables are set before the tests run because GLib looks up the XDG directories once and
  // keeps the answer.
  const std::string root = mkdtemp(base);
  std::filesystem::create_directories(root + "/data");
  std::filesystem::create_directories(root + "/cache");
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  // A language with a dictionary (hunspell-en-us) and one without.
  setenv("LANGUAGE", "en_US:xx_YY", 1);
  // A local that outlives RUN_ALL_TESTS(), so the shared pointer and the output watch stay valid
  // for all tests.
  korvanta::webview::WebServer server;
  korvanta::webview::web = &server;
  server.start();
  // The result is kept rather than returned at once, so the server is stopped and the directory
  // removed after failing tests too.
  const int result = RUN_ALL_TESTS();
  server.stop();
  std::filesystem::remove_all(root);
  return result;
}
