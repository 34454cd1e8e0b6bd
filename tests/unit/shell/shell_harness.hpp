// A started shell for the tests: the real store on a temporary data directory, the fake ports, and the
// shell built on them the way `run` builds it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "fakes.hpp"
#include "platform/store/json_file_store.hpp"
#include "shell/apply.hpp"
#include "shell/state.hpp"
#include "shell/tray.hpp"
#include "temp_dir.hpp"

namespace korvanta::test_support {

inline DesktopNotificationSummary unread(std::string id, std::string title = "Title",
                                         std::string body = "Body") {
  return {std::move(id),   std::move(title),
          std::move(body), "/dashboard/notifications",
          1700000000,      false,
          "info",          1};
}

inline DesktopNotificationSummary read_one(std::string id) {
  auto n = unread(std::move(id));
  n.read = true;
  return n;
}

class StartedShell {
 public:
  // A shell over its own fresh data directory, or over `data` to start again on an earlier one.
  explicit StartedShell(std::optional<std::filesystem::path> data = std::nullopt)
      : data_(data ? *data : own_.path() / "cloud.korvanta.desktop") {}

  // Before the shell, which uses it until it goes.
  std::shared_ptr<Store> store_;
  fakes::FakeApp app;

  const std::filesystem::path& data() const { return data_; }
  std::filesystem::path state_file() const { return data_ / "desktop-shell.json"; }

  // The start-up steps that the apply path relies on: open the store, build the shell on it, create the
  // tray.
  Status start() {
    auto opened = JsonFileStore::open(data_, "desktop-shell.json");
    if (!opened) return std::unexpected(opened.error());
    store_ = std::move(*opened);
    if (auto created = app.create_shell(store_.get()); !created) return created;
    // The tray as setup leaves it.
    return app.tray_.create({.id = std::string(kTrayId)});
  }

  DesktopShellState& holder() { return app.holder(); }

  template <class Change>
  Result<DesktopRuntimeState> apply(Change&& change) {
    return apply_runtime_state(app, app.holder().update(std::forward<Change>(change)));
  }

  // The "desktop" value in the state file.
  nlohmann::json saved() {
    auto document = nlohmann::json::parse(read_text(state_file()), nullptr, false);
    return document.is_object() && document.contains("desktop") ? document["desktop"] : nlohmann::json();
  }

  // The payload of the last state-changed event, parsed.
  nlohmann::json last_event() {
    const auto sent = app.events_.sent();
    if (sent.empty()) return {};
    EXPECT_EQ(sent.back().first, "korvanta://state-changed");
    return nlohmann::json::parse(sent.back().second);
  }

 private:
  TempDir own_;
  std::filesystem::path data_;
};

}  // namespace korvanta::test_support
