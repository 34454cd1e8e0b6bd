// The deep-link service (platform/deep_link): the links the program was started with, and the links opened
// while it runs. The setup hook asks it on the main thread; it calls back on its own thread.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/url/url.hpp"

namespace korvanta {

// One batch of links, in the order the system reported them.
using DeepLinkHandler = std::function<void(std::vector<url::Url> links)>;

class DeepLinks {
 public:
  virtual ~DeepLinks() = default;
  // The links present at start, possibly none.
  virtual Result<std::vector<url::Url>> start_up_links() = 0;
  // `handler` receives every later batch on the service's own thread, one batch at a time. Batches that
  // arrived before the subscription are delivered to it first.
  virtual void subscribe(DeepLinkHandler handler) = 0;
  // A later launch's whole argument list, the program path first: its links become one batch for the
  // subscriber. Any thread.
  virtual void take_launch_arguments(std::span<const std::string> arguments) = 0;
  // Tells the user that `link` was skipped because handling it failed with `error`: one line on standard
  // error.
  virtual void report_skipped(const url::Url& link, const Error& error) = 0;
};

}  // namespace korvanta
