// Whether WebKit's bubblewrap sandbox can hold the web content here. Without GTK or WebKit, so that
// --doctor asks the same question as the start-up.
// Called by the engine on the main thread with the first web view, and by
// --doctor; kept beside the facade because the entry point includes it.
#pragma once

#include <string>

namespace korvanta::webview {

// The programs WebKit runs for its sandbox, by these paths and no others.
inline constexpr const char* kBubblewrap = "/usr/bin/bwrap";
inline constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

struct SandboxSupport {
  bool usable = false;
  std::string reason;  // why not, when not usable
};

// Checks what the sandbox needs (its programs, this user's runtime directory, which holds the bus
// proxy's sockets) and runs bubblewrap once with the namespaces it will need. Blocks for that run.
SandboxSupport probe_sandbox();

}  // namespace korvanta::webview
