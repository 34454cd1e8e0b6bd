// Whether WebKit's bubblewrap sandbox can hold the web content here. Without GTK or WebKit, so that
// --doctor asks the same question as the start-up.
// Begun by the entry point during a Normal start and answered to the engine with the first web view, or
// asked there and by --doctor in one go.
#pragma once

#include <sys/types.h>

#include <string>

namespace korvanta::webview {

// The programs WebKit runs for its sandbox, by these paths and no others.
inline constexpr const char* kBubblewrap = "/usr/bin/bwrap";
inline constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

struct SandboxSupport {
  bool usable = false;
  std::string reason;  // why not, when not usable
};

// The probe: checks what the sandbox needs (its programs, this user's runtime directory, which holds the
// bus proxy's sockets) and runs bubblewrap once with the namespaces it will need. Begun with `start`, so
// that bubblewrap's run goes on beside the caller's work; `result` waits for its end.
class SandboxProbe {
 public:
  // Checks what is quick at once and starts bubblewrap without waiting for it.
  static SandboxProbe start();

  SandboxProbe(SandboxProbe&& other) noexcept;
  SandboxProbe& operator=(SandboxProbe&&) = delete;
  SandboxProbe(const SandboxProbe&) = delete;
  SandboxProbe& operator=(const SandboxProbe&) = delete;
  // A run never asked about is ended and reaped.
  ~SandboxProbe();

  // The answer; blocks until bubblewrap's run has ended (at once when it has).
  SandboxSupport result();

 private:
  SandboxProbe() = default;

  SandboxSupport answer_;
  pid_t bubblewrap_ = 0;  // running, not yet reaped
  int errors_ = -1;       // the read end of its standard error
};

// The whole probe in one go. Blocks for bubblewrap's run.
SandboxSupport probe_sandbox();

}  // namespace korvanta::webview
