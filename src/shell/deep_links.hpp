// Deep links of the korvanta scheme, and later launches of the program. Start-up links are handled by the
// setup hook on the main thread; later links on the deep-link service's delivery thread, and later launches
// on the single-instance service's thread, which hands them over through `SecondLaunchHandoff`.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>

#include "core/error.hpp"
#include "core/url/url.hpp"
#include "shell/ports/deep_links.hpp"
#include "shell/ports/single_instance.hpp"

namespace korvanta {

class Shell;

// Entries kept in `pendingDeepLinks` after an addition.
inline constexpr std::size_t kDeepLinkQueueLimit = 20;

// Queues the link's text at the front (unless it is queued already), applies the state, then opens the
// link's route in the window it belongs to. Fails with the apply error (the link is then not opened) or
// the window operation's error.
Status handle_deep_link(Shell& shell, const url::Url& link);

// Handles `links` in order. One that fails is skipped, reported through the deep-link service, and does
// not keep the ones after it from being handled. Returns how many were handled.
std::size_t handle_deep_links(Shell& shell, std::span<const url::Url> links);

// A later launch: its activation token first (so the window brought forward may take the focus), its
// arguments to the deep-link service (whose thread opens the links among them), then the main app window
// brought forward, or else the Control Center at its current page.
void handle_second_launch(Shell& shell, const SecondLaunch& launch);

// Where the single-instance service hands later launches, from the moment it is claimed (before the shell
// exists: the service is the first one started) until the loop has ended. Without a shell only the
// launch's links are kept, by the deep-link service, for the shell's subscription.
class SecondLaunchHandoff {
 public:
  explicit SecondLaunchHandoff(DeepLinks& deep_links) : deep_links_(deep_links) {}

  // From now on (until `detach`) launches go to `shell`. Main thread.
  void attach(Shell& shell) { shell_.store(&shell); }
  // Call before the shell goes, and before stopping the service, which waits for a launch in progress.
  void detach() { shell_.store(nullptr); }

  // The single-instance service's handler, on its thread.
  void operator()(const SecondLaunch& launch);

 private:
  DeepLinks& deep_links_;
  std::atomic<Shell*> shell_{nullptr};
};

}  // namespace korvanta
