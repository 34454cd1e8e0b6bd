#include "platform/webview/sandbox.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace korvanta::webview {
namespace {

// The user's runtime directory, as the sandbox needs it: set, and a directory of this user's that it can
// write. Without it the sandboxed web processes die at start (they cannot reach the bus proxy).
std::string runtime_directory_problem() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return "XDG_RUNTIME_DIR is not set";
  struct stat found {};
  if (!g_path_is_absolute(runtime) || ::stat(runtime, &found) != 0 || !S_ISDIR(found.st_mode) ||
      found.st_uid != ::geteuid() || ::access(runtime, W_OK | X_OK) != 0) {
    return std::string("XDG_RUNTIME_DIR (") + runtime +
           ") is not a directory of this user's that it can write";
  }
  return {};
}

// Runs bubblewrap with new user (where it needs one), pid, network, mount, IPC and UTS namespaces; the
// reason it gave when it could not.
std::string namespaces_problem() {
  const char* argv[] = {kBubblewrap,
                        "--unshare-all",
                        "--die-with-parent",
                        "--ro-bind",
                        "/",
                        "/",
                        "--proc",
                        "/proc",
                        "--dev",
                        "/dev",
                        "true",
                        nullptr};
  gchar* errors = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                                nullptr, nullptr, nullptr, &errors, &status, &error);
  std::string problem;
  if (!ran) {
    problem = std::string("bubblewrap did not run: ") + error->message;
    g_error_free(error);
  } else if (!g_spawn_check_wait_status(status, nullptr)) {
    std::string said = errors != nullptr ? g_strstrip(errors) : "";
    if (const auto end = said.find('\n'); end != std::string::npos) said.resize(end);
    problem = "bubblewrap cannot create the namespaces (" + (said.empty() ? "no reason given" : said) + ")";
  }
  g_free(errors);
  return problem;
}

}  // namespace

SandboxSupport probe_sandbox() {
  // WebKit's own switch: it would leave the sandbox off whatever the shell asks.
  if (const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
      off != nullptr && *off != '\0')
    return {false, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set"};
  for (const char* program : {kBubblewrap, kDbusProxy}) {
    if (::access(program, X_OK) != 0) return {false, std::string(program) + " is not installed"};
  }
  if (auto problem = runtime_directory_problem(); !problem.empty()) return {false, std::move(problem)};
  if (auto problem = namespaces_problem(); !problem.empty()) return {false, std::move(problem)};
  return {true, {}};
}

}  // namespace korvanta::webview
