// The executable's entry: started by the desktop, the launcher or a later launch; hands over to `run` on
// the main thread.
#include <span>

#include "app/run.hpp"
#include "platform/webview/engine/startup_trace.hpp"

int main(int argc, char** argv) {
  korvanta::webview::startup_trace("main");  // exec and the dynamic loader done, nothing of ours yet
  return korvanta::run(std::span<const char* const>(argv, argc));
}
