// The windows' sizes, positions and zoom kept in a store under the key "windows", one entry per window
// label: {"main-app": {"x": 80, "y": 60, "width": 1600, "height": 980, "maximized": false, "zoom": 1.1}}.
// Apart from the shell's state record, which knows nothing of it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/webview/window/window_memory.hpp"
#include "shell/ports/store.hpp"

namespace korvanta {

inline constexpr std::string_view kWindowsStoreKey = "windows";

class StoredWindowMemory final : public webview::WindowMemory {
 public:
  // `open_store` is asked for the store at first use.
  explicit StoredWindowMemory(std::function<Result<std::shared_ptr<Store>>()> open_store)
      : open_store_(std::move(open_store)) {}

  // A missing, unreadable or implausible entry is no memory at all.
  webview::RememberedWindow recall(std::string_view label) override;
  // Saved with the store's next automatic save.
  void remember(std::string_view label, const webview::RememberedWindow& window) override;

 private:
  Store* store();

  std::function<Result<std::shared_ptr<Store>>()> open_store_;
  std::mutex mutex_;
  std::shared_ptr<Store> store_;
  bool opened_ = false;
};

}  // namespace korvanta
