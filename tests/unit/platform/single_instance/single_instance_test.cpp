// The single-instance service on a private session bus. Separate processes are the integration tests'
// part; here a second claim from the same process stands in for a later launch.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/single_instance/dbus_single_instance.hpp"
#include "private_bus.hpp"

namespace korvanta {
namespace {

using namespace std::chrono_literals;

// GoogleTest runs the suite's set-up once, before the first test here, which suits a bus that may
// be started only once. The tests therefore share that bus, and those that expect a claim to
// succeed use different identifiers, so that an owner in one cannot affect another.
class DbusSingleInstanceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::start_private_session_bus(); }
};

TEST_F(DbusSingleInstanceTest, ALaterLaunchHandsItsArgumentsAndDirectoryToTheFirstAndStops) {
  // Declared before `first` and so destroyed after it: the handler holds references to these and
  // may run on another thread while that instance exists.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<SecondLaunch> launches;
  std::thread::id listener;
  auto first = DbusSingleInstance::claim("cloud.korvanta.test_one", {{"/usr/bin/korvanta"}, "/"},
                                         [&](const SecondLaunch& launch) {
                                           std::lock_guard lock(mutex);
                                           launches.push_back(launch);
                                           listener = std::this_thread::get_id();
                                           arrived.notify_all();
                                         });
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ((*first)->role(), DbusSingleInstance::Role::Primary);

  // Arguments are bytes: text that is not UTF-8 arrives unchanged.
  const SecondLaunch later{{"/usr/bin/korvanta", "korvanta://dashboard/instances", "--minimized", "caf\xe9"},
                           "/home/user/a dir",
                           "launcher-42_TIME1234"};
  auto second = DbusSingleInstance::claim("cloud.korvanta.test_one", later, [](const SecondLaunch&) {
    ADD_FAILURE() << "a launch that handed over hears no launches";
  });
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ((*second)->role(), DbusSingleInstance::Role::HandedOver);

  // Held to the end of the test, since the handler writes `launches` and `listener` under the same
  // mutex. When nothing arrives within 30 seconds the wait returns, and the size check fails in
  // place of a hang.
  std::unique_lock lock(mutex);
  arrived.wait_for(lock, 30s, [&] { return !launches.empty(); });
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].arguments, later.arguments);
  EXPECT_EQ(launches[0].working_directory, later.working_directory);
  EXPECT_EQ(launches[0].activation_token, later.activation_token);
  EXPECT_NE(listener, std::this_thread::get_id());
}

TEST_F(DbusSingleInstanceTest, LaunchersAreAnsweredWhileTheHandlerIsStillBusy) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::vector<std::string> handled;
  auto first =
      DbusSingleInstance::claim("cloud.korvanta.test_busy", {{"exe"}, "/"}, [&](const SecondLaunch& launch) {
        std::unique_lock lock(mutex);
        // Blocks the handler until all three claims below have returned, because `released` is set
        // only after the loop. If a claim waited for the handler to finish, the first one would
        // get stuck.
        changed.wait(lock, [&] { return released; });
        handled.push_back(launch.arguments.at(1));
        changed.notify_all();
      });
  ASSERT_TRUE(first);
  // The handler waits (as it does for the main thread while the application starts); the launchers
  // that come meanwhile are answered all the same.
  for (const char* link : {"korvanta://a", "korvanta://b", "korvanta://c"}) {
    auto later = DbusSingleInstance::claim("cloud.korvanta.test_busy", {{"exe", link}, "/"}, nullptr);
    ASSERT_TRUE(later) << later.error().chain();
    EXPECT_EQ((*later)->role(), DbusSingleInstance::Role::HandedOver);
  }
  std::unique_lock lock(mutex);
  released = true;
  changed.notify_all();
  // The wait gives up the mutex, which lets the handler go on; the same condition variable then
  // reports each handled link back. The comparison after it also fixes the order: first come,
  // first handled.
  changed.wait_for(lock, 30s, [&] { return handled.size() == 3; });
  EXPECT_EQ(handled, (std::vector<std::string>{"korvanta://a", "korvanta://b", "korvanta://c"}));
}

TEST_F(DbusSingleInstanceTest, AfterTheFirstStopsTheNextLaunchIsTheFirst) {
  auto first = DbusSingleInstance::claim("cloud.korvanta.test_two", {{"a"}, "/"}, [](const SecondLaunch&) {});
  ASSERT_TRUE(first);
  // Resets the pointer inside the result, which ends the instance before the same identifier is
  // claimed again.
  first->reset();
  auto next = DbusSingleInstance::claim("cloud.korvanta.test_two", {{"b"}, "/"}, [](const SecondLaunch&) {});
  ASSERT_TRUE(next);
}

TEST_F(DbusSingleInstanceTest, RefusesAnIdentifierThatIsNotABusName) {
  // Each breaks a different rule of D-Bus names: no dot, an element that starts with a digit, an
  // empty element, and a unique connection name, which cannot be requested.
  for (const char* identifier : {"korvanta", "1cloud.korvanta", "cloud..korvanta", ":1.5"}) {
    auto claimed = DbusSingleInstance::claim(identifier, {{"a"}, "/"}, [](const SecondLaunch&) {});
    ASSERT_FALSE(claimed) << identifier;
    EXPECT_NE(claimed.error().message().find("is not a bus name"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvanta
