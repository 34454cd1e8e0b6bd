// The unread count on the application's launcher icon (docks, task bars): the
// com.canonical.Unity.LauncherEntry "Update" signal that Dash to Dock, Plank, KDE's task manager and
// others listen for on the session bus.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "shell/ports/launcher_badge.hpp"

namespace korvanta {

class UnityLauncherEntry final : public LauncherBadge {
 public:
  // `desktop_entry_id` names the desktop entry whose icon shows the count ("cloud.korvanta.desktop.desktop").
  explicit UnityLauncherEntry(const std::string& desktop_entry_id);

  // Shows `count` on the icon; zero or less hides it. Never blocks; any thread.
  Status show_count(std::int64_t count) override;
  // Hides the count and waits until the signal has left, for the end of the process.
  Status clear() override;

  const std::string& app_uri() const { return app_uri_; }

 private:
  Status send(std::int64_t count, bool visible, bool flush);

  std::string app_uri_;
  std::string object_path_;
};

}  // namespace korvanta
