// Injected before the page's own scripts: a stand-in for the bridge that the native shell provides.
// It keeps a state that the commands change the way the shell does, records every call in
// window.__shellCalls, and lets the test broadcast changes with window.__shellPush(changes) and make
// the next call of a command fail with window.__shellFailNext(command, message).
// window.__shellSubscriptions() counts the subscriptions made and live: the page subscribes again
// after each route change, and a broadcast sent between two subscriptions reaches nobody.
(initialState) => {
  const desktopRoutes = ["/desktop", "/desktop/activity", "/desktop/launch", "/desktop/settings", "/desktop/links"];
  const desktopRoute = (route, fallback) => (desktopRoutes.includes((route ?? "").trim()) ? route.trim() : fallback);
  let state = structuredClone(initialState);
  const listeners = new Set();
  let subscriptionsMade = 0;
  const failures = new Map();
  const calls = [];
  const hides = [];
  const broadcast = () => {
    for (const handler of [...listeners]) handler({ event: "korvanta://state-changed", payload: structuredClone(state) });
  };
  const applied = () => {
    broadcast();
    return structuredClone(state);
  };
  const handlers = {
    desktop_get_state: () => structuredClone(state),
    desktop_update_preferences: ({ updates }) => {
      if (updates.launchOnLogin != null) state.autostartEnabled = updates.launchOnLogin;
      if (updates.hideToTray != null) state.hideToTray = updates.hideToTray;
      if (updates.notificationsEnabled != null) state.notificationsEnabled = updates.notificationsEnabled;
      if (updates.defaultDesktopRoute != null) state.defaultDesktopRoute = desktopRoute(updates.defaultDesktopRoute, "/desktop");
      if (updates.currentDesktopRoute != null) {
        state.currentDesktopRoute = desktopRoute(updates.currentDesktopRoute, state.defaultDesktopRoute);
      }
      if (updates.updaterChannel != null) state.updaterChannel = updates.updaterChannel === "beta" ? "beta" : "stable";
      return applied();
    },
    desktop_show_control_center: ({ route }) => {
      state.currentDesktopRoute = desktopRoute(route, state.defaultDesktopRoute);
      broadcast();
      return null;
    },
    desktop_open_main_window: ({ route }) => {
      state.lastRemoteRoute = route;
      broadcast();
      return null;
    },
    desktop_check_for_updates: () => {
      state.updateAvailable = true;
      state.updateVersion = "1.5.0";
      return applied();
    },
    desktop_install_update: () => {
      state.updateAvailable = false;
      state.updateVersion = null;
      return applied();
    },
    desktop_open_external_url: () => null,
    desktop_clear_deep_links: () => {
      state.pendingDeepLinks = [];
      return applied();
    },
  };
  const later = () => new Promise((resolve) => setTimeout(resolve, 5));

  window.__shellCalls = calls;
  window.__shellHides = hides;
  window.__shellSubscriptions = () => ({ made: subscriptionsMade, live: listeners.size });
  window.__shellPush = (changes) => {
    state = { ...state, ...changes };
    broadcast();
  };
  window.__shellFailNext = (command, message) => failures.set(command, message);
  window.korvantaDesktop = {
    async invoke(command, args = {}) {
      calls.push({ command, args: structuredClone(args) });
      await later();
      if (failures.has(command)) {
        const message = failures.get(command);
        failures.delete(command);
        throw new Error(message);
      }
      const handler = handlers[command];
      if (!handler) throw new Error(`command ${command} not found`);
      return handler(args);
    },
    async listen(event, handler) {
      await later();
      if (event !== "korvanta://state-changed") throw new Error(`unknown event ${event}`);
      listeners.add(handler);
      subscriptionsMade += 1;
      return () => listeners.delete(handler);
    },
    window: {
      async hide() {
        hides.push("hide");
      },
    },
  };
};
