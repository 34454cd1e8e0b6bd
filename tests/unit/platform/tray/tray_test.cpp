// The tray icon against a real (private) session bus: what a tray host reads, what it can click, and
// how the item finds the watcher, including one that starts later or restarts.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tray/sni_properties.hpp"
#include "platform/tray/status_notifier_tray.hpp"
#include "private_bus.hpp"

namespace korvanta {
namespace {

using namespace std::chrono_literals;

// Every colour byte differs and the two alphas are opposite extremes, so a swapped channel or
// pixel shows up in the result.
Image two_pixels() {
  return Image{.width = 2, .height = 1, .rgba = {0x10, 0x20, 0x30, 0xff, 0xaa, 0xbb, 0xcc, 0x00}};
}

TEST(SniProperties, IconPixelsAreArgbInNetworkOrder) {
  // Alpha moves to the front and the colours keep their order: 10 20 30 ff becomes ff 10 20 30.
  // The second pixel keeps aa bb cc although its alpha is 0, so colours are not multiplied by
  // alpha.
  EXPECT_EQ(sni::argb32_network_order(two_pixels()),
            (std::vector<std::uint8_t>{0xff, 0x10, 0x20, 0x30, 0x00, 0xaa, 0xbb, 0xcc}));
  // A picture whose bytes do not match its size gives no pixmap rather than a torn one.
  EXPECT_TRUE(sni::argb32_network_order(Image{.width = 2, .height = 2, .rgba = {1, 2, 3, 4}}).empty());
  EXPECT_TRUE(sni::argb32_network_order(Image{}).empty());
}

// Sinking takes over a floating value, such as one fresh from g_variant_new, and the unref at the
// end then frees it. Printing with TRUE adds type annotations, which is where `objectpath`, `byte`
// and `@a(iiay)` in the expected strings come from. Null becomes "(none)", so an absent property
// can be compared like the others.
std::string printed(GVariant* value) {
  if (value == nullptr) return "(none)";
  g_variant_ref_sink(value);
  gchar* text = g_variant_print(value, TRUE);
  std::string result = text;
  g_free(text);
  g_variant_unref(value);
  return result;
}

TEST(SniProperties, DescribeAnActiveApplicationItemWithItsTextsAndMenu) {
  // The title "3" is expected back three times, as the title, the label and the label guide. The
  // tooltip text belongs in the third field of the `ToolTip` tuple, which is its title; the icon
  // name, pixmaps and description stay empty.
  const sni::ItemState state{.id = "korvanta-desktop",
                             .title = "3",
                             .tooltip = "Korvanta • 3 unread",
                             .item_is_menu = false,
                             .icon = two_pixels()};
  const std::pair<const char*, std::string> expected[] = {
      {"Category", "'ApplicationStatus'"},
      {"Id", "'korvanta-desktop'"},
      {"Status", "'Active'"},
      {"Title", "'3'"},
      {"ItemIsMenu", "false"},
      {"Menu", "objectpath '/MenuBar'"},
      {"ToolTip", "('', @a(iiay) [], 'Korvanta • 3 unread', '')"},
      {"XAyatanaLabel", "'3'"},
      {"XAyatanaLabelGuide", "'3'"},
      {"IconPixmap", "[(2, 1, [byte 0xff, 0x10, 0x20, 0x30, 0x00, 0xaa, 0xbb, 0xcc])]"},
      {"Unknown", "(none)"},
  };
  for (const auto& [name, value] : expected)
    EXPECT_EQ(printed(sni::item_property(state, name)), value) << name;
}

// The default main context, run by a thread of its own: the tray's "main thread".
class MainLoopThread {
 public:
  // The loop is created in the initializer list and the thread is started in the body, so the
  // thread never sees an unset `loop_`. A null context means the default one.
  MainLoopThread() : loop_(g_main_loop_new(nullptr, FALSE)) {
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }
  ~MainLoopThread() {
    // The thread uses the loop until g_main_loop_run returns, so the order has to be quit, join,
    // unref.
    run([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
  }

  // Runs `fn` through the default context and blocks until its result is there. Because the caller
  // waits, `fn` may capture locals by reference. Called from the loop's own thread it does not
  // deadlock: g_main_context_invoke then calls the function at once, and the promise is already
  // set when the result is fetched.
  template <class F>
  auto run(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    // GLib takes a plain function pointer and one data pointer, so the function and its promise
    // travel together. The struct can live on the stack because this call does not return before
    // the result is set.
    struct Call {
      F fn;
      std::promise<R> done;
    } call{std::move(fn), {}};
    auto result = call.done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          // A void promise is set without an argument, so the two kinds of result need separate
          // branches.
          if constexpr (std::is_void_v<R>) {
            c->fn();
            c->done.set_value();
          } else {
            c->done.set_value(c->fn());
          }
          // Makes the source run once; a second run would use `call` after it is gone.
          return G_SOURCE_REMOVE;
        },
        &call);
    return result.get();
  }

  bool is_current() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

// Another client of the bus with a connection and a thread of its own: a tray host, and when asked, the
// StatusNotifierWatcher.
class Peer {
 public:
  // The private context keeps this peer's signals and method calls off the tray's main loop, so
  // the two sides can only meet over the bus.
  Peer() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      // GDBus delivers signals to the context that is the thread's default at the time of
      // subscribing, so this has to come before the subscription.
      g_main_context_push_thread_default(context_);
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      // A connection of its own, not the shared one from g_bus_get, gives each peer its own unique
      // name on the bus and lets it leave without disturbing the tray.
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
      g_dbus_connection_set_exit_on_close(bus_, FALSE);
      // The null sender and path match every item on the bus; only the interface is filtered.
      g_dbus_connection_signal_subscribe(bus_, nullptr, "org.kde.StatusNotifierItem", nullptr, nullptr,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
      // Lets the constructor return. From here on `bus_` is set and other threads may use it, and
      // the local promise is no longer needed by this thread.
      ready.set_value();
      g_main_loop_run(loop_);
      // Closing the connection makes the bus release the names this peer owned. Tests depend on
      // this when they destroy a peer to make a watcher or a host disappear.
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      g_main_context_pop_thread_default(context_);
    });
    ready.get_future().wait();
  }
  // The quit is posted to the peer's own context, so it runs inside the loop and is not lost even
  // if the loop has not started yet. Loop and context are released after the join, when the thread
  // has stopped using them.
  ~Peer() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Owns org.kde.StatusNotifierWatcher and records what registers with it.
  void become_watcher() {
    // The work is done on the peer's thread because GDBus dispatches an object's method calls to
    // the context that was the default when the object was registered. Waiting on this promise
    // keeps the locals alive until the callback has finished with them.
    std::promise<void> done;
    std::pair<Peer*, std::promise<void>*> self_and_done(this, &done);
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* args = static_cast<std::pair<Peer*, std::promise<void>*>*>(data);
          Peer* self = args->first;
          static const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
              <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
            </interface></node>)";
          // Parsed once and kept for the life of the process, as later watchers register with the
          // same interface description.
          static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
          static const GDBusInterfaceVTable vtable = {on_watcher_call, nullptr, nullptr, {}};
          // The object goes up before the name is requested, so a tray that reacts to the name at
          // once finds the method there.
          g_dbus_connection_register_object(self->bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                            &vtable, self, nullptr, nullptr);
          GVariant* reply = g_dbus_connection_call_sync(
              self->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
          if (reply != nullptr) g_variant_unref(reply);
          args->second->set_value();
          return G_SOURCE_REMOVE;
        },
        &self_and_done);
    done.get_future().wait();
  }

  // Registers as a tray host with the watcher under a name of its own, as panels do.
  void become_host() {
    // The process id and a running number keep names apart: the first host ends in -1, the next in
    // -2, even after the first has gone.
    static std::atomic<int> hosts{0};
    const std::string owned_name =
        "org.kde.StatusNotifierHost-" + std::to_string(::getpid()) + "-" + std::to_string(++hosts);
    // The name is owned before it is given to the watcher, which can then follow its owner.
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", g_variant_new("(su)", owned_name.c_str(), 4u));
    if (reply != nullptr) g_variant_unref(reply);
    reply = call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                 "RegisterStatusNotifierHost", g_variant_new("(s)", owned_name.c_str()));
    if (reply != nullptr) g_variant_unref(reply);
  }

  // Whether `name` answers a read of `property` at `path`: a program may own its name before it has
  // put its objects on the bus.
  bool serves(const char* name, const char* path, const char* interface, const char* property) {
    // No error is collected, because a failure is an ordinary answer while a program is still
    // starting.
    GVariant* reply = g_dbus_connection_call_sync(bus_, name, path, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", interface, property), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  bool name_has_owner(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned != 0;
  }

  // Returns a reference that the caller must unref, or null after recording a test failure. The
  // failure does not end the test, so callers check for null. A floating `parameters` is consumed
  // by the call.
  GVariant* call(const std::string& name, const char* path, const char* interface, const char* method,
                 GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, name.c_str(), path, interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

  GVariant* property(const std::string& name, const char* property) {
    GVariant* reply = call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    // Unpacking the variant gives a reference of its own, so the reply can be released before the
    // value is used.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // For string properties only. A failed read also gives "", but `call` has by then recorded a
  // failure, so it cannot pass for a property that is really empty.
  std::string text(const std::string& name, const char* property_name) {
    GVariant* value = property(name, property_name);
    if (value == nullptr) return "";
    std::string result = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return result;
  }

  // Waits until `count` entries have been seen (or a long while has passed) and returns them all.
  std::vector<std::string> registrations(std::size_t count) { return wait(registrations_, count); }
  std::vector<std::string> signals(std::size_t count) { return wait(signals_, count); }

 private:
  // Returns a copy made under the lock, as the peer's thread may append at any moment. After 30
  // seconds it returns what is there, so the caller's comparison fails with the real list in view.
  std::vector<std::string> wait(const std::vector<std::string>& list, std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return list.size() >= count; });
    return list;
  }

  void record(std::vector<std::string>& list, std::string entry) {
    std::lock_guard lock(mutex_);
    list.push_back(std::move(entry));
    // Both lists share one condition; each waiter rechecks the size of its own list, so a wakeup
    // meant for the other does no harm.
    changed_.notify_all();
  }

  static void on_watcher_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    const gchar* service = nullptr;
    // The "&s" format borrows the text from `parameters`; `record` stores it as a string of its
    // own, so nothing is freed here.
    g_variant_get(parameters, "(&s)", &service);
    auto* self = static_cast<Peer*>(data);
    self->record(self->registrations_, service);
    // Answers with an empty result. Without a reply the tray's registration call would stay
    // pending until it timed out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<Peer*>(data);
    std::string entry = signal;
    // Arguments are appended only when there are some, giving entries such as `NewTitle` and
    // `XAyatanaNewLabel('3', '3')`.
    if (g_variant_n_children(parameters) > 0) entry += printed(g_variant_ref(parameters));
    self->record(self->signals_, entry);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> registrations_;
  std::vector<std::string> signals_;
};

// Filled by the tray's callbacks and read by the test thread, so every access holds `mutex`. The
// flag starts true and is combined with &=, so a single callback on the wrong thread leaves it
// false for the rest of the test.
struct Clicks {
  std::mutex mutex;
  std::vector<std::string> items;
  std::vector<std::string> events;
  std::vector<bool> host_changes;
  bool all_on_main_thread = true;
};

class StatusNotifierTrayTest : public ::testing::Test {
 protected:
  // Runs once before the tests of this suite, so the bus is up before a tray or a peer connects to
  // it.
  static void SetUpTestSuite() { test_support::start_private_session_bus(); }

  // The icon as the shell creates it: two items, a separator, a disabled item.
  Status create_icon() {
    TrayIconOptions options{
        .id = "korvanta-desktop",
        .icon = two_pixels(),
        .menu = {TrayMenuItem{"tray-open-main", "Open Main App"}, TrayMenuSeparator{},
                 TrayMenuItem{"tray-quit", "Quit Desktop"}, TrayMenuItem{"tray-off", "Off", false}},
        .tooltip = "Korvanta",
        .on_menu_item =
            [this](std::string_view id) {
              std::lock_guard lock(clicks_.mutex);
              clicks_.items.emplace_back(id);
              clicks_.all_on_main_thread &= main_.is_current();
            },
        .on_event =
            [this](const TrayEvent& event) {
              std::lock_guard lock(clicks_.mutex);
              // Indexed by the numeric value of the button, so the order has to follow the enum.
              const char* buttons[] = {"left", "right", "middle"};
              clicks_.events.push_back(std::string(buttons[static_cast<int>(event.button)]) +
                                       (event.button_state == MouseButtonState::Up ? " up" : " down"));
              clicks_.all_on_main_thread &= main_.is_current();
            },
        .on_host_changed =
            [this](bool has_host) {
              std::lock_guard lock(clicks_.mutex);
              clicks_.host_changes.push_back(has_host);
              clicks_.all_on_main_thread &= main_.is_current();
            },
    };
    // The icon is created on the main loop's thread. Capturing `options` by reference works
    // because `run` waits for the call to finish.
    return main_.run([&] { return tray_->create(std::move(options)); });
  }

  // Whatever the test saw once `done` holds, or after a long while.
  template <class Done>
  void wait_for_clicks(Done done) {
    // 3000 rounds of 10 ms make about 30 seconds. The lock is released before each sleep;
    // otherwise the callbacks could not record anything.
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(clicks_.mutex);
        if (done(clicks_)) return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  // The host changes reported once there are `count` of them, or after a long while.
  std::vector<bool> host_changes(std::size_t count) {
    wait_for_clicks([count](const Clicks& c) { return c.host_changes.size() >= count; });
    std::lock_guard lock(clicks_.mutex);
    return clicks_.host_changes;
  }

  // The tray goes first, and on the main thread, because its callbacks use `clicks_` and `main_`.
  // Left to the members' own order, `clicks_` would be destroyed before the tray.
  ~StatusNotifierTrayTest() override {
    main_.run([this] { tray_.reset(); });
  }

  MainLoopThread main_;
  std::unique_ptr<StatusNotifierTray> tray_ = std::make_unique<StatusNotifierTray>();
  Clicks clicks_;
};

TEST_F(StatusNotifierTrayTest, RegistersWithAWatcherThatStartsLaterAndAgainAfterItRestarts) {
  ASSERT_TRUE(create_icon());
  EXPECT_FALSE(tray_->has_host("korvanta-desktop"));  // no watcher, so nothing shows it
  const std::string name = tray_->bus_name();
  EXPECT_EQ(name, "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1");
  {
    // The end of this block closes the peer's connection and frees the watcher name for the next
    // one.
    Peer watcher;
    watcher.become_watcher();
    EXPECT_EQ(watcher.registrations(1), std::vector<std::string>{name});
  }
  Peer restarted;
  restarted.become_watcher();
  // The new peer starts with an empty list, so this entry can only be a second registration.
  EXPECT_EQ(restarted.registrations(1), std::vector<std::string>{name});
}

TEST_F(StatusNotifierTrayTest, HostsReadTheItemAndHearEveryChangeOfTitleAndTooltip) {
  ASSERT_TRUE(create_icon());
  const std::string name = tray_->bus_name();
  // Connected before the title and tooltip change, since a signal is not repeated for a client
  // that comes later.
  Peer host;
  EXPECT_EQ(host.text(name, "Id"), "korvanta-desktop");
  EXPECT_EQ(host.text(name, "Title"), "");
  EXPECT_EQ(printed(host.property(name, "ToolTip")), "('', @a(iiay) [], 'Korvanta', '')");
  EXPECT_EQ(printed(host.property(name, "IconPixmap")),
            "[(2, 1, [byte 0xff, 0x10, 0x20, 0x30, 0x00, 0xaa, 0xbb, 0xcc])]");

  // The setters are called from the test thread, unlike `create`, which goes through the main
  // loop.
  ASSERT_TRUE(tray_->set_title("korvanta-desktop", "3"));
  ASSERT_TRUE(tray_->set_tooltip("korvanta-desktop", "Korvanta • 3 unread"));
  ASSERT_TRUE(tray_->set_title("korvanta-desktop", "3"));  // unchanged: no signal
  ASSERT_TRUE(tray_->set_title("korvanta-desktop", "4"));
  // Each new title gives two signals and the new tooltip one: 2 + 1 + 2 = 5. A signal for the
  // repeated "3" would appear before the entries for "4" and break the comparison.
  EXPECT_EQ(host.signals(5), (std::vector<std::string>{"NewTitle", "XAyatanaNewLabel('3', '3')", "NewToolTip",
                                                       "NewTitle", "XAyatanaNewLabel('4', '4')"}));
  EXPECT_EQ(host.text(name, "Title"), "4");
  EXPECT_EQ(host.text(name, "XAyatanaLabel"), "4");
  EXPECT_EQ(printed(host.property(name, "ToolTip")), "('', @a(iiay) [], 'Korvanta • 3 unread', '')");

  EXPECT_TRUE(tray_->exists("korvanta-desktop"));
  EXPECT_FALSE(tray_->exists("other"));
  EXPECT_EQ(tray_->set_title("other", "1").error().message(), "tray icon \"other\" not found");
  // A tray object that already has an icon refuses a second one, even under another id.
  EXPECT_FALSE(main_.run([&] { return tray_->create(TrayIconOptions{.id = "second"}); }));
}

// Debian's StatusNotifierWatcher (status-notifier-watcher) on the private bus while it exists.
class DebianWatcher {
 public:
  DebianWatcher() {
    pid_ = ::fork();
    // After a fork in a program with threads, the child may do little before it execs. If the exec
    // fails, `_exit` ends it without running the test program's exit handlers.
    if (pid_ == 0) {
      ::execlp("status-notifier-watcher", "status-notifier-watcher", nullptr);
      ::_exit(127);
    }
    Peer asking;
    // Polls for a readable property, with 3000 pauses of 10 ms at most, about 30 seconds when the
    // reads themselves answer quickly.
    for (int i = 0;
         i < 3000 && !asking.serves("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered");
         ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  // The wait reaps the process, so it has ended before a test starts another watcher.
  ~DebianWatcher() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and wait for the same process a second time.
  DebianWatcher(const DebianWatcher&) = delete;
  DebianWatcher& operator=(const DebianWatcher&) = delete;

 private:
  pid_t pid_ = -1;
};

// Whether a host is there to show the icon, as Debian's watcher tells it: known at creation, then followed
// as hosts register and leave (a departure this watcher does not announce) and as the watcher goes.
TEST_F(StatusNotifierTrayTest, FollowsWhetherTheWatcherHasAHostFromCreationOn) {
  auto watcher = std::make_unique<DebianWatcher>();
  auto host = std::make_unique<Peer>();
  // The host registers before the icon exists, so the tray has to ask for the present state; no
  // later change would tell it.
  host->become_host();
  ASSERT_TRUE(create_icon());
  EXPECT_TRUE(tray_->has_host("korvanta-desktop"));
  EXPECT_FALSE(tray_->has_host("other"));

  host.reset();
  // The list starts with false: the host found at creation is read through `has_host` and is not
  // reported as a change.
  EXPECT_EQ(host_changes(1), std::vector<bool>{false});
  EXPECT_FALSE(tray_->has_host("korvanta-desktop"));
  host = std::make_unique<Peer>();
  host->become_host();
  EXPECT_EQ(host_changes(2), (std::vector<bool>{false, true}));
  watcher.reset();
  // The second host is still connected here, so it is the loss of the watcher alone that turns the
  // answer to false.
  EXPECT_EQ(host_changes(3), (std::vector<bool>{false, true, false}));
  // A new watcher knows of no host until one registers with it.
  watcher = std::make_unique<DebianWatcher>();
  Peer another;
  another.become_host();
  EXPECT_EQ(host_changes(4), (std::vector<bool>{false, true, false, true}));
  // Taken only after `host_changes` has returned, because that function locks the same mutex,
  // which is not recursive.
  std::lock_guard lock(clicks_.mutex);
  EXPECT_TRUE(clicks_.all_on_main_thread);
}

// The ids and labels of the menu's top level, as GetLayout gives them.
std::vector<std::pair<int, std::string>> menu_layout(Peer& host, const std::string& name) {
  // Asks for the tree below item 0, the root, to unlimited depth (-1); the empty list of names
  // requests all properties.
  GVariant* reply = host.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  std::vector<std::pair<int, std::string>> items;
  if (reply == nullptr) return items;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  // The layout tuple holds id, properties and children, so index 2 is the array of children.
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child arrives wrapped in a variant and has to be unwrapped before its fields can be
    // read.
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    properties = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    std::string text;
    if (g_variant_lookup(properties, "type", "&s", &type)) text = std::string("[") + type + "]";
    // A label replaces the type, so a separator, which has only a type, is listed as
    // "[separator]". Both pointers borrow from `properties`, hence the copy into `text` before the
    // unref.
    if (g_variant_lookup(properties, "label", "&s", &label)) text = label;
    items.emplace_back(id, text);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return items;
}

TEST_F(StatusNotifierTrayTest, TheMenuIsServedOnceWatchersHearOfTheItemAndClicksReachTheMainThread) {
  ASSERT_TRUE(create_icon());
  const std::string name = tray_->bus_name();
  // A host reads the menu as soon as the watcher tells it of the item.
  Peer host;
  host.become_watcher();
  ASSERT_EQ(host.registrations(1), std::vector<std::string>{name});
  const auto layout = menu_layout(host, name);
  std::vector<std::string> labels;
  for (const auto& [id, label] : layout) labels.push_back(label);
  ASSERT_EQ(labels, (std::vector<std::string>{"Open Main App", "[separator]", "Quit Desktop", "Off"}));

  // Clicks all four entries, the separator and the disabled one included, to show that only two of
  // them are reported.
  for (const auto& [id, label] : layout) {
    GVariant* reply = host.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply != nullptr) g_variant_unref(reply);
  }
  // In this order the three methods stand for the left, right and middle button, each reported as
  // "up". The two numbers are the screen position.
  for (const char* method : {"Activate", "ContextMenu", "SecondaryActivate"}) {
    GVariant* reply = host.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                                g_variant_new("(ii)", 5, 7));
    if (reply != nullptr) g_variant_unref(reply);
  }
  // Scrolling has to be answered but adds no event, so the list below still ends after the third
  // button.
  GVariant* reply = host.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll",
                              g_variant_new("(is)", -120, "vertical"));
  if (reply != nullptr) g_variant_unref(reply);

  // The replies to the host do not prove that the callbacks have run, so the test waits for the
  // records themselves.
  wait_for_clicks([](const Clicks& c) { return c.items.size() >= 2 && c.events.size() >= 3; });
  std::lock_guard lock(clicks_.mutex);
  // The separator reports nothing and the disabled item is not reported either.
  EXPECT_EQ(clicks_.items, (std::vector<std::string>{"tray-open-main", "tray-quit"}));
  EXPECT_EQ(clicks_.events, (std::vector<std::string>{"left up", "right up", "middle up"}));
  EXPECT_TRUE(clicks_.all_on_main_thread);
}

}  // namespace
}  // namespace korvanta
