// The engine with real pages: the local scheme serving the embedded page, a web process that died, the web
// view prepared before the first window, the shell's own process without GL where there is no GPU, and the
// hosted session kept in the web context across a restart.
#include "gui/toolkit_fixture.hpp"
#include "platform/webview/engine/engine.hpp"

namespace korvanta::webview {
namespace {

// The web processes among this process's descendants: children of bubblewrap when sandboxed.
std::vector<int> our_web_processes() {
  std::map<int, std::pair<int, std::string>> processes;  // pid → parent, name
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::ranges::all_of(pid, ::isdigit) || !std::getline(stat, line)) continue;
    const auto open_paren = line.find('(');
    const auto close_paren = line.rfind(')');
    int ppid = 0;
    char state = 0;
    std::istringstream(line.substr(close_paren + 2)) >> state >> ppid;
    processes[std::stoi(pid)] = {ppid, line.substr(open_paren + 1, close_paren - open_paren - 1)};
  }
  const auto ours = [&](int pid) {
    for (int depth = 0; depth < 4 && processes.contains(pid); ++depth) {
      pid = processes[pid].first;
      if (pid == getpid()) return true;
    }
    return false;
  };
  std::vector<int> found;
  for (const auto& [pid, process] : processes) {
    if (process.second.starts_with("WebKitWebProces") && ours(pid)) found.push_back(pid);
  }
  return found;
}

TEST_F(Toolkit, ServesTheEmbeddedPageWithItsTypesAndAnsweredUnknownPathsWithTheIndex) {
  const json steps = {{{"fetch", "/style.css"}},
                      {{"fetch", "/mark.svg"}},
                      {{"fetch", "/probe.js"}},
                      {{"fetch", "/desktop/links"}},
                      {{"fetch", "/no/such.js"}}};
  expect_run(0, [&](Application& app) {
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

TEST_F(Toolkit, APageWhoseWebProcessDiedIsLoadedAgain) {
  expect_run(0, [&](Application& app) {
    const std::string page = probe(kHosted, json::array(), "/reloaded");
    run_probe(app, "main-app", page, kHosted + "/reloaded");
    const std::size_t before = reports("done", kHosted + "/reloaded").size();
    int killed = 0;
    for (const int pid : our_web_processes()) killed += kill(pid, SIGKILL) == 0 ? 1 : 0;
    EXPECT_GT(killed, 0);
    wait_until([&] { return reports("done", kHosted + "/reloaded").size() > before; }, "the reload");
    app.request_exit(0);
  });
}

// As a Normal start does: the web view made with the toolkit, before any window, and its web process go to
// the first window, whose page has the bridge from its first call; the load that started the process is
// none of the window's.
TEST_F(Toolkit, TheFirstWindowTakesTheWebViewPreparedBeforeItWithItsWebProcess) {
  prepare_first_view_ = true;
  expect_run(0, [&](Application& app) {
    const std::string page = probe(kHosted, {{{"invoke", "desktop_get_state"}}}, "/prepared");
    const json done = run_probe(app, "main-app", page, kHosted + "/prepared");
    EXPECT_EQ(done.value("results", json()), json::parse(R"([{"ok": {"window": "main-app", "args": {}}}])"));
    EXPECT_EQ(our_web_processes().size(), 1U);
    EXPECT_EQ(app.current_url("main-app"), page);
    app.request_exit(0);
  });
}

// Without a GPU, the shell's own process sets up no GL: neither GTK nor WebKit loads the GL driver (Mesa's
// software rasterizer and LLVM) into it. A page still paints, its web process still has WebGL, and
// programs started later do not inherit the settings that made it so.
TEST_F(Toolkit, WithoutAGpuTheShellsProcessSetsUpNoGlWhileItsWebProcessesStillDo) {
  if (!Engine::paints_without_compositing()) GTEST_SKIP() << "this system has a GPU render node";
  expect_run(0, [&](Application& app) {
    const json done =
        run_probe(app, "main-app", probe(kHosted, {{{"painted", true}}, {{"webgl", true}}}, "/without-gl"),
                  kHosted + "/without-gl");
    EXPECT_EQ(done.value("results", json()), json::parse(R"([{"ok": "painted"}, {"ok": true}])"));
    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_EQ(mapped.find("libGLX_mesa"), std::string::npos);
    EXPECT_EQ(mapped.find("libEGL_mesa"), std::string::npos);
    EXPECT_EQ(g_getenv("GDK_GL"), nullptr);
    EXPECT_EQ(g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
    app.request_exit(0);
  });
}

TEST_F(Toolkit, TheHostedSessionSurvivesARestart) {
  expect_run(0, [&](Application& app) {
    run_probe(app, "main-app", probe(kHosted, {{{"store", "kept"}}}), kHosted);
    app.request_exit(0);
  });
  expect_run(0, [&](Application& app) {
    const json done = run_probe(app, "main-app", probe(kHosted, {{{"read", true}}}), kHosted);
    EXPECT_EQ(done.at("results")[0].at("ok").value("local", json()), "kept");
    EXPECT_NE(done.at("results")[0].at("ok").value("cookie", "").find("session=kept"), std::string::npos);
    app.request_exit(0);
  });
}

}  // namespace
}  // namespace korvanta::webview
