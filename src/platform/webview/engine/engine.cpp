#include "platform/webview/engine/engine.hpp"

#include <cstdio>

#include "platform/webview/engine/downloads.hpp"
#include "platform/webview/engine/local_scheme.hpp"
#include "platform/webview/engine/web_context.hpp"
#include "platform/webview/sandbox.hpp"

namespace korvanta::webview {
namespace {

// Sandboxed web processes that may die before they commit a page before the sandbox is given up. One
// could be bad luck; the second in a row, anywhere, is the sandbox failing on this system.
constexpr int kSandboxCrashLimit = 2;

void say_unsandboxed(const std::string& reason) {
  std::fprintf(stderr, "web content runs without its sandbox, with this user's rights: %s\n", reason.c_str());
}

}  // namespace

Engine::Engine(std::string identifier, const Assets& assets, ViewOwners& views)
    : identifier_(std::move(identifier)), assets_(assets), views_(views) {}

Engine::~Engine() {
  dispatcher_.stop();
  if (context_ != nullptr) g_object_unref(context_);
  if (abandoned_ != nullptr) g_object_unref(abandoned_);
}

void Engine::serve(WebKitWebContext* context) {
  register_local_scheme(context, assets_, views_);
  handle_downloads(context, views_);
}

WebKitWebContext* Engine::web_context() {
  if (context_ == nullptr) {
    const SandboxSupport sandbox = probe_sandbox();
    sandboxed_ = sandbox.usable;
    if (!sandboxed_) say_unsandboxed(sandbox.reason);
    context_ = create_web_context(identifier_, sandboxed_);
    serve(context_);
  }
  return context_;
}

bool Engine::is_current(WebKitWebView* view) const { return webkit_web_view_get_context(view) == context_; }

void Engine::early_crash(WebKitWebView* view) {
  // Only a process that never committed a page counts against the sandbox: page content runs after the
  // commit, so a hostile page that crashes its process cannot talk the shell out of the sandbox.
  if (sandboxed_ && is_current(view) && ++early_sandbox_crashes_ >= kSandboxCrashLimit) {
    leave_sandbox("sandboxed web processes crashed before showing a page");
  }
}

void Engine::leave_sandbox(const std::string& reason) {
  if (!sandboxed_ || context_ == nullptr) return;
  say_unsandboxed(reason);
  sandboxed_ = false;
  abandoned_ = context_;
  context_ = create_unsandboxed_context(abandoned_);
  serve(context_);
}

}  // namespace korvanta::webview
