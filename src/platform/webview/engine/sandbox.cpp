// The sandbox probe (sandbox.hpp): begun by `run` on the main thread and answered to the engine there;
// --doctor asks it on the main thread too. Bubblewrap runs as a child process beside the caller's work.
#include "platform/webview/engine/sandbox.hpp"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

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

// What rules the sandbox out before bubblewrap runs.
std::string quick_problem() {
  // WebKit's own switch: it would leave the sandbox off whatever the shell asks.
  if (const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
      off != nullptr && *off != '\0')
    return "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set";
  for (const char* program : {kBubblewrap, kDbusProxy}) {
    if (::access(program, X_OK) != 0) return std::string(program) + " is not installed";
  }
  return runtime_directory_problem();
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

// Runs bubblewrap with new user (where it needs one), pid, network, mount, IPC and UTS namespaces.
SandboxProbe SandboxProbe::start() {
  SandboxProbe probe;
  if (auto problem = quick_problem(); !problem.empty()) {
    probe.answer_ = {false, std::move(problem)};
    return probe;
  }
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
  // posix_spawn, not a fork: copying this process's mappings took milliseconds of the start-up.
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    probe.answer_ = {false, std::string("bubblewrap did not run: ") + g_strerror(errno)};
    return probe;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe first: it may have been given a standard descriptor's number.
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);  // none of ours
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, kBubblewrap, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close_quietly(pipe_ends[1]);
  if (spawned != 0) {
    close_quietly(pipe_ends[0]);
    probe.answer_ = {false, std::string("bubblewrap did not run: ") + g_strerror(spawned)};
    return probe;
  }
  probe.bubblewrap_ = pid;
  probe.errors_ = pipe_ends[0];
  probe.answer_ = {true, {}};
  return probe;
}

SandboxProbe::SandboxProbe(SandboxProbe&& other) noexcept
    : answer_(std::move(other.answer_)),
      bubblewrap_(std::exchange(other.bubblewrap_, 0)),
      errors_(std::exchange(other.errors_, -1)) {}

SandboxProbe::~SandboxProbe() {
  close_quietly(errors_);
  if (bubblewrap_ <= 0) return;
  ::kill(bubblewrap_, SIGKILL);
  while (::waitpid(bubblewrap_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

SandboxSupport SandboxProbe::result() {
  if (bubblewrap_ <= 0) return answer_;
  // Its reason, when it gives one, is the first line it writes; it ends the output by ending.
  std::string said;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(errors_, buffer, sizeof buffer);
    if (got > 0) {
      said.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close_quietly(std::exchange(errors_, -1));
  int status = 0;
  pid_t ended = -1;
  do {
    ended = ::waitpid(bubblewrap_, &status, 0);
  } while (ended < 0 && errno == EINTR);
  bubblewrap_ = 0;
  if (ended < 0) {
    answer_ = {false, "bubblewrap's end could not be seen"};
  } else if (!g_spawn_check_wait_status(status, nullptr)) {
    said = std::string(g_strstrip(said.data()));
    if (const auto end = said.find('\n'); end != std::string::npos) said.resize(end);
    answer_ = {false,
               "bubblewrap cannot create the namespaces (" + (said.empty() ? "no reason given" : said) + ")"};
  }
  return answer_;
}

SandboxSupport probe_sandbox() { return SandboxProbe::start().result(); }

}  // namespace korvanta::webview
