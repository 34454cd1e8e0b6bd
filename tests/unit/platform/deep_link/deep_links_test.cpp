/*
 * Exercises the way deep links reach the application: picking links of the registered schemes out
 * of a command line, escaping an argument for printing, and handing the links of later launches to
 * a subscriber. The two free functions are checked by comparing results directly. LaunchDeepLinks
 * delivers from another thread, so its test collects batches under a mutex and waits on a
 * condition variable before comparing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/deep_link/launch_deep_links.hpp"

namespace korvanta {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kSchemes{"korvanta"};
const std::vector<std::string> kOwnFlags{"--minimized"};

std::vector<std::string> hrefs(const std::vector<url::Url>& links) {
  std::vector<std::string> out;
  for (const auto& link : links) out.push_back(link.href());
  return out;
}

// The first argument is the program path and is skipped even when it looks like a link. The own
// flag vanishes silently, while all the other arguments that yield no link, the empty one
// included, reach the callback in their original order.
TEST(DeepLinksInArguments, KeepsLinksOfTheRegisteredSchemesInOrderAndNamesEverythingElse) {
  const std::vector<std::string> arguments{
      "korvanta://program/path/is/skipped",
      "korvanta://dashboard/instances",
      "--minimized",
      "https://korvanta.cloud/dashboard",
      "KORVANTA://Desktop/Settings?x=%41",
      "dashboard/instances",
      "korvanta://[broken",
      "",
      "korvanta:open?route=/dashboard/marketplace",
      "--other-flag",
  };
  std::vector<std::string> ignored;
  const auto links = deep_links_in_arguments(
      arguments, kSchemes, kOwnFlags, [&](std::string_view argument) { ignored.emplace_back(argument); });
  EXPECT_EQ(hrefs(links),
            (std::vector<std::string>{"korvanta://dashboard/instances", "korvanta://Desktop/Settings?x=%41",
                                      "korvanta:open?route=/dashboard/marketplace"}));
  EXPECT_EQ(ignored, (std::vector<std::string>{"https://korvanta.cloud/dashboard", "dashboard/instances",
                                               "korvanta://[broken", "", "--other-flag"}));
}

TEST(DeepLinksInArguments, SchemesOfTheDocumentMatchInAnyCase) {
  const std::vector<std::string> schemes{"Korvanta", "kv-beta"};
  const auto links = deep_links_in_arguments(std::vector<std::string>{"exe", "korvanta://a", "kv-beta://b"},
                                             schemes, kOwnFlags, nullptr);
  EXPECT_EQ(hrefs(links), (std::vector<std::string>{"korvanta://a", "kv-beta://b"}));
}

TEST(PrintableArgument, EscapesWhatCouldDriveATerminal) {
  EXPECT_EQ(printable_argument("korvanta://a b"), "korvanta://a b");
  // The quote and the backslash are escaped along with control and non-ASCII bytes, one byte at a
  // time, so the two UTF-8 bytes c3 a9 give two separate escapes.
  EXPECT_EQ(printable_argument("\x1b]0;x\x07\"\\\n\xc3\xa9"), "\\x1b]0;x\\x07\\x22\\x5c\\x0a\\xc3\\xa9");
}

// Records batches from the delivery thread.
struct Batches {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> received;
  std::vector<std::thread::id> threads;

  // The returned handler holds a pointer to this object, so the object has to stay alive as long
  // as batches may be delivered.
  DeepLinkHandler handler() {
    return [this](std::vector<url::Url> links) {
      std::lock_guard lock(mutex);
      received.push_back(hrefs(links));
      threads.push_back(std::this_thread::get_id());
      arrived.notify_all();
    };
  }
  // On timeout this returns whatever has arrived, so a lost batch shows up as a failed comparison
  // and not as a hang. The result is copied while the lock is still held.
  std::vector<std::vector<std::string>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, 30s, [&] { return received.size() >= count; });
    return received;
  }
};

TEST(LaunchDeepLinks, StartUpLinksComeFromTheOwnArgumentsAndLaterOnesOneBatchPerLaunch) {
  LaunchDeepLinks service(kSchemes, kOwnFlags,
                          {"/usr/bin/korvanta", "korvanta://one", "--minimized", "korvanta://two"});
  auto start_up = service.start_up_links();
  ASSERT_TRUE(start_up);
  EXPECT_EQ(hrefs(*start_up), (std::vector<std::string>{"korvanta://one", "korvanta://two"}));

  // Launches handed over before anyone subscribed wait for the subscriber; a launch without links is
  // no batch at all.
  service.take_launch_arguments(std::vector<std::string>{"exe", "korvanta://a", "korvanta://b"});
  service.take_launch_arguments(std::vector<std::string>{"exe", "--minimized"});
  Batches batches;
  service.subscribe(batches.handler());
  service.take_launch_arguments(std::vector<std::string>{"exe", "nothing", "korvanta://c"});

  EXPECT_EQ(batches.wait_for(2),
            (std::vector<std::vector<std::string>>{{"korvanta://a", "korvanta://b"}, {"korvanta://c"}}));
  service.stop();
  service.take_launch_arguments(std::vector<std::string>{"exe", "korvanta://after-stop"});
  // The delivery thread writes these vectors, so they are read under the same mutex. A size of 2
  // means the launch after stop() added nothing.
  std::lock_guard lock(batches.mutex);
  EXPECT_EQ(batches.received.size(), 2u);
  EXPECT_NE(batches.threads[0], std::this_thread::get_id());
}

}  // namespace
}  // namespace korvanta
