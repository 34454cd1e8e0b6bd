// The harness of the toolkit's GUI tests: the toolkit under Xvfb with real WebKit pages, the embedded test
// page in the Control Center window and remote pages served by test_server.py, which stands in for every
// host through a proxy. The tests of each part (engine/, window/, bridge/) share it; one executable runs
// them all (toolkit_gui_main.cpp).
#pragma once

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
#include "platform/webview/engine/embedded_files.hpp"
#include "shell/apply.hpp"
#include "shell/commands.hpp"
#include "shell/shell.hpp"
#include "shell/state.hpp"

namespace korvanta::webview {

using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// ---- the test web ----------------------------------------------------------------------------------

class WebServer {
 public:
  void start() {
    const std::string script = std::string(KORVANTA_GUI_TEST_DIR) + "/test_server.py";
    gchar* argv[] = {const_cast<gchar*>("python3"), const_cast<gchar*>(script.c_str()), nullptr};
    gint in = -1;
    gint out = -1;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid_,
                                         &in, &out, nullptr, &error))
        << (error ? error->message : "");
    stdin_ = in;
    channel_ = g_io_channel_unix_new(out);
    gchar* line = nullptr;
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
    g_io_add_watch(channel_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_output, this);
  }

  // Sends the server a command ("down HOST", "up HOST") and waits until it has taken it.
  void send(const std::string& command) {
    const std::size_t before = reports.size();
    const std::string line = command + "\n";
    ASSERT_EQ(write(stdin_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    while (std::ranges::none_of(reports.begin() + static_cast<std::ptrdiff_t>(before), reports.end(),
                                [&](const json& r) { return r.at("report").value("done", "") == command; })) {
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
  static gboolean on_output(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* self = static_cast<WebServer*>(data);
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return FALSE;
    self->reports.push_back(json::parse(line));
    g_free(line);
    return TRUE;
  }

  GPid pid_ = 0;
  int stdin_ = -1;
  int port_ = 0;
  GIOChannel* channel_ = nullptr;
};

inline WebServer* web = nullptr;

inline std::string encode(const std::string& text) {
  gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string result = escaped;
  g_free(escaped);
  return result;
}

// A probe page at `origin` ("" for the embedded page) that runs `steps` and reports.
inline std::string probe(const std::string& origin, const json& steps, const std::string& path = "/probe") {
  return origin + path + "?steps=" + encode(steps.dump());
}

// ---- the application under test --------------------------------------------------------------------

struct RecordingOpener final : UrlOpener {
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
    if (memory_) builder.window_memory(memory_);
    builder.commands([this](Application&, CommandCall call, CommandReply reply) {
      answer(std::move(call), std::move(reply));
    });
    builder.setup([this, scenario](Application& app) -> Status {
      first_report_ = web->reports.size();
      scenario(app);
      return {};
    });
    auto context = Context::load(embedded::config_document());
    EXPECT_TRUE(context.has_value()) << context.error().chain();
    auto app = builder.build(std::move(*context));
    EXPECT_TRUE(app.has_value()) << app.error().chain();
    if (!app) return std::unexpected(app.error());
    app_ = app->get();
    if (prepare_first_view_) app_->prepare_first_web_view(SandboxProbe::start());
    auto code = (*app)->run([this, on_event](Application& a, RunEvent& event) {
      run_events_.push_back({event.kind(), event.exit_code()});
      if (on_event) on_event(a, event);
    });
    app_ = nullptr;
    return code;
  }

  void expect_run(int code, Scenario scenario, std::function<void(Application&, RunEvent&)> on_event = {}) {
    const auto result = run(std::move(scenario), std::move(on_event));
    ASSERT_TRUE(result.has_value()) << result.error().chain();
    EXPECT_EQ(*result, code);
  }

  // The shell's stand-in: each command answers in its own way so the page sees every kind of answer.
  void answer(CommandCall call, CommandReply reply) {
    {
      std::lock_guard lock(calls_mutex_);
      calls_.push_back(call);
    }
    if (call.command == held_command_) {
      held_.push_back(std::move(reply));
    } else if (call.command == "desktop_get_state") {
      reply(json{{"window", call.window}, {"args", call.args}});
    } else if (call.command == "desktop_install_update") {
      reply(fail("failed to install the update", Error("disk full")));
    } else if (call.command == "desktop_check_for_updates") {
      std::thread([reply] { reply(json{{"from", "worker"}}); }).detach();
    } else if (call.command == "desktop_clear_deep_links") {
      // Dropped without an answer.
    } else {
      reply(json(nullptr));
    }
  }

  // Pumps the loop until `done` holds; fails the test if it never does.
  bool wait_until(const std::function<bool()>& done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "gave up waiting for " << what;
        return false;
      }
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::vector<json> reports(const std::string& kind, const std::string& page_prefix = "") {
    std::vector<json> found;
    for (std::size_t i = first_report_; i < web->reports.size(); ++i) {
      const json& r = web->reports[i].at("report");
      if (!r.is_object() || r.value("kind", "") != kind) continue;
      if (r.value("page", "").rfind(page_prefix, 0) != 0) continue;
      found.push_back(r);
    }
    return found;
  }

  // The results of the next probe page at `page_prefix` to finish.
  json results_of(const std::string& page_prefix) {
    const std::size_t before = reports("done", page_prefix).size();
    if (!wait_until([&] { return reports("done", page_prefix).size() > before; }, page_prefix.c_str()))
      return {};
    return reports("done", page_prefix).back();
  }

  json run_probe(Application& app, const std::string& label, const std::string& url,
                 const std::string& prefix) {
    const std::size_t before = reports("done", prefix).size();
    if (app.windows().exists(label)) {
      EXPECT_TRUE(app.windows().navigate(label, url).has_value());
    } else {
      EXPECT_EQ(app.windows().create_if_absent({.label = label, .title = label, .url = url}), true);
    }
    if (!wait_until([&] { return reports("done", prefix).size() > before; }, url.c_str()))
      return json::object();
    return reports("done", prefix).back();
  }

  std::vector<CommandCall> calls() {
    std::lock_guard lock(calls_mutex_);
    return calls_;
  }

  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<WindowMemory> memory_;
  bool prepare_first_view_ = false;  // as a Normal start does
  Application* app_ = nullptr;
  std::vector<std::pair<RunEvent::Kind, std::optional<int>>> run_events_;
  std::size_t first_report_ = 0;
  std::mutex calls_mutex_;
  std::vector<CommandCall> calls_;
  // Calls of this command are left unanswered, their replies kept here for the test to send (main thread).
  std::string held_command_;
  std::vector<CommandReply> held_;
};

inline const std::string kLocal = "korvanta-local://localhost";
inline const std::string kHosted = "https://app.korvanta.test";

inline json invoke(const std::string& command, json args = nullptr) {
  json step{{"invoke", command}};
  if (!args.is_null()) step["args"] = std::move(args);
  return step;
}

// ---- the windows on the display ---------------------------------------------------------------------

inline WebKitWebView* view_titled(const std::string& title) {
  WebKitWebView* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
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
inline std::string page_value(const std::string& title, const std::string& body) {
  WebKitWebView* view = view_titled(title);
  if (view == nullptr) return "<no such window>";
  std::optional<std::string> value;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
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
inline void capture(const std::string& name) {
  const char* artifacts = std::getenv("KORVANTA_GUI_ARTIFACTS");
  if (artifacts == nullptr) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (void)std::system(("import -window root " + std::string(artifacts) + "/" + name + ".png").c_str());
}

// Clicks the page's link in the window titled `title`. Script run by the application counts as a user
// gesture, as a person's click would.
inline void click_link(const std::string& title) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (gtk_window_get_title(window) == nullptr || title != gtk_window_get_title(window)) continue;
    auto* view = view_titled(title);
    webkit_web_view_evaluate_javascript(view, "document.querySelector('a').click()", -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  g_list_free(toplevels);
}

// ---- what the main window keeps and offers ---------------------------------------------------------

inline GtkWindow* window_titled(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (gtk_window_get_title(window) != nullptr && title == gtk_window_get_title(window)) found = window;
  }
  g_list_free(toplevels);
  return found;
}

class RememberingToolkit : public Toolkit {
 protected:
  void SetUp() override {
    char base[] = "/tmp/korvanta-memory-XXXXXX";
    directory_ = mkdtemp(base);
    auto opened = JsonFileStore::open(directory_, "desktop-shell.json");
    ASSERT_TRUE(opened.has_value());
    store_ = *opened;
    memory_ =
        std::make_shared<StoredWindowMemory>([this]() -> Result<std::shared_ptr<Store>> { return store_; });
  }
  void TearDown() override {
    // The store saves on its own thread: let it finish before its directory goes.
    memory_.reset();
    store_.reset();
    fs::remove_all(directory_);
  }

  json remembered(const std::string& label) {
    return store_->get(kWindowsStoreKey).value_or(json::object()).value(label, json());
  }

  // Creates the main window at `page` and waits until it is on screen.
  GtkWindow* open_main(Application& app, const std::string& page) {
    EXPECT_EQ(app.windows().create_if_absent({.label = "main-app", .title = "main-app", .url = page}), true);
    wait_until(
        [] {
          return window_titled("main-app") && gtk_widget_get_mapped(GTK_WIDGET(window_titled("main-app")));
        },
        "the main window to show");
    return window_titled("main-app");
  }

  fs::path directory_;
  std::shared_ptr<Store> store_;
};

// Presses `key` with `modifiers` in the window titled `title`: the event GTK would make of it, handed to
// GTK's own event handling.
inline void press(const std::string& title, guint key, GdkModifierType modifiers) {
  GdkDisplay* display = gdk_display_get_default();
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_titled(title)))));
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = modifiers;
  event->key.keyval = key;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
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

// ---- the bar over a page of another site ---------------------------------------------------------

// The main window's bar over pages of another site, with its sentence and its buttons.
struct ForeignBar {
  GtkWidget* bar = nullptr;
  GtkLabel* message = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* back = nullptr;

  bool shown() const { return bar != nullptr && gtk_widget_get_mapped(bar); }
  // What it says, without the word joiner that keeps the address on one line.
  std::string text() const {
    if (message == nullptr) return "";
    std::string text = gtk_label_get_text(message);
    if (const auto at = text.find("\u2060"); at != std::string::npos) text.erase(at, 3);
    return text;
  }
};

inline ForeignBar foreign_bar(const std::string& title) {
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
  if (content != nullptr) found.message = GTK_LABEL(content->data);
  g_list_free(content);
  GList* buttons =
      gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_action_area(GTK_INFO_BAR(found.bar))));
  for (GList* b = buttons; b != nullptr; b = b->next) {
    const std::string label = gtk_button_get_label(GTK_BUTTON(b->data));
    if (label == "_Open in Browser") found.open = GTK_WIDGET(b->data);
    if (label == "_Back to Korvanta") found.back = GTK_WIDGET(b->data);
  }
  g_list_free(buttons);
  return found;
}

// The widget with the keyboard focus in the window titled `title` once it has stayed there for 300 ms: a
// Tab that leaves the page is handled in the web process, which hands the focus back some time later.
inline GtkWidget* settled_focus(const std::string& title) {
  GtkWidget* focus = gtk_window_get_focus(window_titled(title));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    if (gtk_window_get_focus(window_titled(title)) != focus) return nullptr;
  }
  return focus;
}

inline std::string accessible_name(GtkWidget* widget) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
  return name != nullptr ? name : "";
}

}  // namespace korvanta::webview
