// The tray icon as a StatusNotifierItem of our own on the session bus, with its menu served over
// com.canonical.dbusmenu. The item registers with the StatusNotifierWatcher, and again whenever a watcher
// appears (a panel started later or restarted), so every host that comes along shows it. It follows
// whether the watcher has a host at all: where none is, nothing shows the icon.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/ports/tray.hpp"

namespace korvanta {

class StatusNotifierItem;

// One icon per process: the item's object path is fixed by the protocol.
class StatusNotifierTray final : public Tray {
 public:
  StatusNotifierTray();
  ~StatusNotifierTray() override;

  // Main thread (the thread of the default main context): the item answers hosts and reports events there.
  // Fails with the bus's error when there is no session bus.
  Status create(TrayIconOptions options) override;
  bool exists(std::string_view id) override;
  bool has_host(std::string_view id) override;
  Status set_tooltip(std::string_view id, std::string_view tooltip) override;
  Status set_title(std::string_view id, std::string_view title) override;

  // The well-known bus name the item owns, "org.kde.StatusNotifierItem-<pid>-1"; empty before creation.
  std::string bus_name();

 private:
  std::shared_ptr<StatusNotifierItem> find(std::string_view id);

  std::mutex mutex_;
  std::shared_ptr<StatusNotifierItem> item_;
};

}  // namespace korvanta
