// Deep links on Linux arrive as launch arguments (the desktop entry's "Exec=… %u"): the links the
// process was started with, and those of later launches that the single-instance service hands over.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ports/deep_links.hpp"
#include "shell/serial_worker.hpp"

namespace korvanta {

// The arguments after the program path that parse as absolute URLs of one of `schemes`, in order.
// Arguments in `own_flags` are skipped; `ignored` hears about every other argument that is not such a link.
std::vector<url::Url> deep_links_in_arguments(std::span<const std::string> arguments,
                                              std::span<const std::string> schemes,
                                              std::span<const std::string> own_flags,
                                              const std::function<void(std::string_view argument)>& ignored);

// `argument` with control characters, quotes, backslashes and bytes outside ASCII written as escapes, so
// a hostile argument cannot drive the terminal it is reported on.
std::string printable_argument(std::string_view argument);

class LaunchDeepLinks final : public DeepLinks {
 public:
  // `arguments` are this process's own, the program path first. Arguments that are not links are
  // reported on standard error when they are read: the start-up ones when they are asked for.
  LaunchDeepLinks(std::vector<std::string> schemes, std::vector<std::string> own_flags,
                  std::vector<std::string> arguments);
  ~LaunchDeepLinks() override;

  Result<std::vector<url::Url>> start_up_links() override;
  void subscribe(DeepLinkHandler handler) override;

  void take_launch_arguments(std::span<const std::string> arguments) override;
  void report_skipped(const url::Url& link, const Error& error) override;

  // Ends the delivery thread once a batch being delivered has been handled; later batches are dropped.
  void stop();

 private:
  std::vector<url::Url> links_in(std::span<const std::string> arguments) const;

  const std::vector<std::string> schemes_;
  const std::vector<std::string> own_flags_;
  const std::vector<std::string> start_up_arguments_;

  // Set once, by `subscribe`, before the worker starts; read only by the worker's tasks.
  DeepLinkHandler handler_;
  // Batches queue from the first later launch on, and are delivered once a handler subscribes.
  SerialWorker delivery_{{.name = "deep-link service", .start_on_first_post = false}};
  bool subscribed_ = false;  // `subscribe` is called once, by the shell at start-up
};

}  // namespace korvanta
