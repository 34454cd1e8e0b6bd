// Everything the shell works through, as references to implementations that outlive it: the Linux ones
// built by `run` (app/run.cpp), fakes in the unit tests. Each port says from which threads it may be used.
#pragma once

#include "shell/ports/deep_links.hpp"
#include "shell/ports/events.hpp"
#include "shell/ports/launch_at_login.hpp"
#include "shell/ports/launcher_badge.hpp"
#include "shell/ports/notifier.hpp"
#include "shell/ports/run_loop.hpp"
#include "shell/ports/store.hpp"
#include "shell/ports/tray.hpp"
#include "shell/ports/updater.hpp"
#include "shell/ports/url_opener.hpp"
#include "shell/ports/windows.hpp"

namespace korvanta {

struct Ports {
  Windows& windows;
  Tray& tray;
  EventSink& events;
  Notifier& notifier;
  LaunchAtLogin& launch_at_login;
  UrlOpener& url_opener;
  UpdaterService& updater;
  DeepLinks& deep_links;
  LauncherBadge& launcher_badge;
  // The opened state file "desktop-shell.json".
  Store& store;
  RunLoop& run_loop;
};

}  // namespace korvanta
