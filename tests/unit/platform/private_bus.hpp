// A private D-Bus session bus for the whole test program, and a notification server of the tests' own
// that records what it is asked to show.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvanta::test_support {

// Starts a dbus-daemon of its own and points DBUS_SESSION_BUS_ADDRESS at it. Nothing is activatable
// on it, so a name that nobody owns stays unowned. Call once, before anything touches the session bus.
void start_private_session_bus();

struct RecordedNotification {
  unsigned id = 0;  // as the server answered
  std::string app_name;
  unsigned replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label, ...
  std::map<std::string, std::string> string_hints;
  int urgency = -1;  // the "urgency" hint, when given
};

// Owns org.freedesktop.Notifications on the private bus while it exists.
class NotificationServer {
 public:
  // `Withhold`: a hung server, which records each call and answers none until it goes away.
  enum class Replies { Answer, Withhold };
  // `capabilities`: what it answers GetCapabilities with (it answers even when it withholds the rest).
  explicit NotificationServer(Replies replies = Replies::Answer, std::vector<std::string> capabilities = {});
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // Waits until `count` notifications have arrived (giving up after a long while, so a fault fails the
  // test instead of hanging it) and returns what has arrived.
  std::vector<RecordedNotification> wait_for(std::size_t count);

  // As a person clicking the alert: the activation token for the click, then the action.
  void invoke(unsigned id, const std::string& action, const std::string& activation_token);

  // Called on the server's thread: the id to answer with, or nothing when the call is to go unanswered.
  std::optional<unsigned> record(RecordedNotification notification);
  // Called on the server's thread for each GetCapabilities call.
  const std::vector<std::string>& capabilities_asked();
  int capability_requests() const { return capability_requests_; }

 private:
  struct Loop;
  Loop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<RecordedNotification> received_;
  const Replies replies_;
  const std::vector<std::string> capabilities_;
  std::atomic<int> capability_requests_{0};
};

}  // namespace korvanta::test_support
