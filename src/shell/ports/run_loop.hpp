// The toolkit's event loop, as far as the shell drives it: the way out, and the focus hand-over of a
// user's action elsewhere. Implemented by the toolkit (webview::Application); any thread.
#pragma once

#include <string_view>

namespace korvanta {

class RunLoop {
 public:
  virtual ~RunLoop() = default;
  // Asks the loop to exit with `code`; the request passes through the shell's exit rule like any other.
  virtual void request_exit(int code) = 0;
  // The token the desktop gave for a user's action elsewhere (a later launch, a click on an alert): the
  // next window brought forward presents it, so it may take the focus. Ignored where there are no tokens.
  virtual void use_activation_token(std::string_view token) = 0;
  // Whether the caller runs on the loop's own thread, the one that must never wait for a disk.
  virtual bool on_loop_thread() const = 0;
};

}  // namespace korvanta
