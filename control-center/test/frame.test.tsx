import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ControlCenterApp } from "../src/App";
import { formatTimestamp } from "../src/format";
import { FakeShell } from "./fakeShell";
import { bannerText, heading, pillTone, pushShown, settled, startPage, statusPills } from "./helpers";

function navLink(name: string) {
  return within(screen.getByRole("navigation")).getByRole("link", { name });
}

function notification(id: string, createdAt: number) {
  return { id, title: `Title ${id}`, body: "", actionUrl: "/dashboard", createdAt, read: false, type: "info", priority: 1 };
}

describe("start and state load", () => {
  it("shows only the loading screen until the first state arrives, then lands on the shell's route in place", async () => {
    const shell = new FakeShell({ currentDesktopRoute: "/desktop/settings" });
    const firstLoad = shell.holdNext("desktop_get_state");
    window.history.replaceState(null, "", "/index.html");
    const historyLength = window.history.length;
    render(<ControlCenterApp bridge={shell} />);

    expect(screen.getByText("Loading Control Center...")).toBeInTheDocument();
    expect(document.querySelector(".app-shell")).toBeNull();

    (await firstLoad).release();
    await screen.findByRole("heading", { level: 1, name: "Settings" });
    expect(window.location.pathname).toBe("/desktop/settings");
    expect(window.history.length).toBe(historyLength);
    expect(screen.queryByText("Loading Control Center...")).toBeNull();
    // "/index.html" is not a Control Center route and is never reported.
    expect(shell.callsOf("desktop_update_preferences")).toEqual([]);
  });

  it("keeps the loading screen with the failure and a retry when the first load fails", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const shell = new FakeShell();
    shell.failNext("desktop_get_state", "command refused");
    window.history.replaceState(null, "", "/index.html");
    const { container } = render(<ControlCenterApp bridge={shell} />);

    await screen.findByText("Failed to load native desktop state.");
    expect(consoleError).toHaveBeenCalledWith("Failed to load desktop state", new Error("command refused"));
    expect(container.querySelector(".app-shell")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
    await screen.findByRole("heading", { level: 1, name: "Overview" });
    expect(bannerText()).toBeNull();
  });

  it("follows a broadcast route without adding a history entry and replaces the shown state", async () => {
    const { shell } = await startPage();
    await waitFor(() => expect(shell.listeners.size).toBe(1));
    const historyLength = window.history.length;

    act(() => shell.push({ currentDesktopRoute: "/desktop/links", unreadCount: 4, isOnline: false }));

    await screen.findByRole("heading", { level: 1, name: "Links" });
    expect(window.location.pathname).toBe("/desktop/links");
    expect(window.history.length).toBe(historyLength);
    expect(statusPills()).toContain("Unread 4");
    expect(screen.getByText("Offline")).toHaveClass("pill-warn");
  });

  it("holds one subscription at a time, renews it on each route change and ends it with the page", async () => {
    const { shell, user, view } = await startPage();
    await waitFor(() => expect(shell.listeners.size).toBe(1));
    const released = shell.unlistenCount;

    await user.click(navLink("Activity"));
    await screen.findByRole("heading", { level: 1, name: "Activity" });
    await waitFor(() => expect(shell.unlistenCount).toBe(released + 1));
    await waitFor(() => expect(shell.listeners.size).toBe(1));

    view.unmount();
    expect(shell.listeners.size).toBe(0);
  });

  it("ends a subscription released during its set-up as soon as the set-up completes", async () => {
    const shell = new FakeShell({ currentDesktopRoute: "/desktop/launch" });
    const openSubscriptions = shell.holdListen();
    window.history.replaceState(null, "", "/index.html");
    render(<ControlCenterApp bridge={shell} />);
    // The first run starts subscribing from "/index.html", then its own navigation releases it.
    await waitFor(() => expect(shell.callsOf("desktop_get_state")).toHaveLength(2));
    await waitFor(() => expect(shell.pending).toBe(2));
    expect(window.location.pathname).toBe("/desktop/launch");

    await act(async () => openSubscriptions());

    await screen.findByRole("heading", { level: 1, name: "Launch" });
    await waitFor(() => expect(shell.unlistenCount).toBe(1));
    expect(shell.listeners.size).toBe(1);
  });
});

describe("route sync with the shell", () => {
  it("following a link shows the route, reloads, then reports the route, and adds a history entry", async () => {
    const { shell, user } = await startPage();
    await waitFor(() => expect(shell.listeners.size).toBe(1));
    shell.calls.length = 0;
    const historyLength = window.history.length;

    await user.click(navLink("Launch"));

    await screen.findByRole("heading", { level: 1, name: "Launch" });
    await waitFor(() => expect(shell.calls).toHaveLength(3));
    expect(shell.calls).toEqual([
      { command: "desktop_show_control_center", args: { route: "/desktop/launch" } },
      { command: "desktop_get_state", args: {} },
      { command: "desktop_update_preferences", args: { updates: { currentDesktopRoute: "/desktop/launch" } } },
    ]);
    expect(window.history.length).toBe(historyLength + 1);
    expect(navLink("Launch")).toHaveClass("nav-item-active");
    expect(navLink("Overview")).toHaveClass("nav-item-active");
    expect(navLink("Activity")).not.toHaveClass("nav-item-active");
  });

  it("stores the report's answer and shows its failure while nothing else changed", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const { shell, user } = await startPage();
    await waitFor(() => expect(shell.listeners.size).toBe(1));
    const reload = shell.holdNext("desktop_get_state");
    shell.failNext("desktop_update_preferences", "refused");

    await user.click(navLink("Links"));

    await screen.findByText("Failed to sync the current control center route.");
    expect(consoleError).toHaveBeenCalledWith("Failed to sync current desktop route", new Error("refused"));
    (await reload).release();
  });

  it("drops the report's failure when the state changed in the meantime, but still logs it", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const { shell, user } = await startPage();
    await waitFor(() => expect(shell.listeners.size).toBe(1));
    const report = shell.holdNext("desktop_update_preferences");

    await user.click(navLink("Links"));
    // The reload answers first and replaces the state, so the report is stale by the time it fails.
    await waitFor(() => expect(shell.listeners.size).toBe(1));
    await act(async () => (await report).fail("late failure"));

    await waitFor(() =>
      expect(consoleError).toHaveBeenCalledWith("Failed to sync current desktop route", new Error("late failure")),
    );
    expect(bannerText()).toBeNull();
  });

  it("shows the Overview for a desktop-prefixed route outside the table and never reports it", async () => {
    const { shell } = await startPage({ currentDesktopRoute: "/desktop/other" });

    expect(window.location.pathname).toBe("/desktop/other");
    expect(heading()).toBe("Overview");
    expect(screen.getByText("Korvanta Control Center")).toBeInTheDocument();
    expect(navLink("Overview")).toHaveClass("nav-item-active");
    await waitFor(() => expect(shell.listeners.size).toBe(1));
    expect(shell.callsOf("desktop_update_preferences")).toEqual([]);
  });
});

describe("keyboard shortcuts", () => {
  it.each([
    ["Command-3", { key: "3", metaKey: true }, "/desktop/launch"],
    ["Control-3", { key: "3", ctrlKey: true }, "/desktop/launch"],
    ["Control-1", { key: "1", ctrlKey: true }, "/desktop"],
    ["Control-2 from the keypad", { key: "2", code: "Numpad2", ctrlKey: true }, "/desktop/activity"],
    ["Command-5 with Shift and Alt also held", { key: "5", metaKey: true, shiftKey: true, altKey: true }, "/desktop/links"],
    ["Command-,", { key: ",", metaKey: true }, "/desktop/settings"],
    ["Control-,", { key: ",", ctrlKey: true }, "/desktop/settings"],
  ])("%s opens its page in place and tells the shell", async (_name, keys, route) => {
    const { shell } = await startPage({ currentDesktopRoute: "/desktop/activity" === route ? "/desktop/launch" : "/desktop/activity" });
    const historyLength = window.history.length;
    shell.calls.length = 0;

    const notPrevented = fireEvent.keyDown(window, keys);

    expect(notPrevented).toBe(false);
    await waitFor(() => expect(window.location.pathname).toBe(route));
    expect(window.history.length).toBe(historyLength);
    expect(shell.calls[0]).toEqual({ command: "desktop_show_control_center", args: { route } });
  });

  it.each([
    ["3 alone", { key: "3" }],
    ["Alt-3", { key: "3", altKey: true }],
    ["Shift-3", { key: "3", shiftKey: true }],
    ["Control-6", { key: "6", ctrlKey: true }],
    ["Control-0", { key: "0", ctrlKey: true }],
    ["Control-q", { key: "q", ctrlKey: true }],
    ["w alone", { key: "w" }],
  ])("%s does nothing", async (_name, keys) => {
    const { shell } = await startPage({ currentDesktopRoute: "/desktop/activity" });
    shell.calls.length = 0;

    expect(fireEvent.keyDown(window, keys)).toBe(true);

    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(window.location.pathname).toBe("/desktop/activity");
    expect(shell.calls).toEqual([]);
    expect(shell.hideCount).toBe(0);
  });

  it.each([
    ["Command-w", { key: "w", metaKey: true }],
    ["Command-Shift-W", { key: "W", metaKey: true, shiftKey: true }],
    ["Control-w", { key: "w", ctrlKey: true }],
  ])("%s hides the window", async (_name, keys) => {
    const { shell } = await startPage();

    expect(fireEvent.keyDown(window, keys)).toBe(false);

    await waitFor(() => expect(shell.hideCount).toBe(1));
  });

  it("works on the loading screen and stops with the page", async () => {
    const shell = new FakeShell();
    void shell.holdNext("desktop_get_state");
    window.history.replaceState(null, "", "/index.html");
    const view = render(<ControlCenterApp bridge={shell} />);

    fireEvent.keyDown(window, { key: "w", ctrlKey: true });
    await waitFor(() => expect(shell.hideCount).toBe(1));

    view.unmount();
    fireEvent.keyDown(window, { key: "w", ctrlKey: true });
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(shell.hideCount).toBe(1);
  });
});

describe("frame actions and the error banner", () => {
  // [action, start route, state, failing command, button, console text, banner]
  const failures: Array<[string, string, object, string, string, string, string]> = [
    ["change preferences", "/desktop/settings", {}, "desktop_update_preferences", "Hide to tray",
      "Failed to update desktop preferences", "Failed to update desktop preferences."],
    ["open a remote route", "/desktop", {}, "desktop_open_main_window", "Open Shared App",
      "Failed to open remote app window", "Failed to open the shared app window."],
    ["open a desktop route", "/desktop/links", { pendingDeepLinks: ["korvanta://desktop/settings"] },
      "desktop_show_control_center", "Open Target",
      "Failed to open control center route", "Failed to open the control center route."],
    ["check for updates", "/desktop", {}, "desktop_check_for_updates", "Check Updates",
      "Failed to check for updates", "Failed to check for updates."],
    ["install the update", "/desktop/settings", { updateAvailable: true, updateVersion: "2.0.0" },
      "desktop_install_update", "Install Update", "Failed to install update", "Failed to install the desktop update."],
    ["clear deep links", "/desktop/links", { pendingDeepLinks: ["korvanta://login"] }, "desktop_clear_deep_links",
      "Clear", "Failed to clear deep links", "Failed to clear pending deep links."],
  ];

  it.each(failures)("a failure to %s is logged and shown, and the state stays", async (
    _action, route, state, command, button, consoleText, banner,
  ) => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const { shell, user } = await startPage({ currentDesktopRoute: route, ...state });
    const shownBefore = statusPills();
    shell.failNext(command, "the shell said no");

    await user.click(screen.getByRole(button === "Hide to tray" ? "switch" : "button", { name: button }));

    await screen.findByText(banner);
    expect(document.querySelector(".error-banner")).toHaveTextContent(banner);
    expect(consoleError).toHaveBeenCalledWith(consoleText, new Error("the shell said no"));
    expect(statusPills()).toEqual(shownBefore);
    expect(window.location.pathname).toBe(route);
  });

  it("keeps the latest message when two actions fail in a row", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { shell, user } = await startPage();
    shell.failNext("desktop_check_for_updates");
    shell.failNext("desktop_open_main_window");

    await user.click(screen.getByRole("button", { name: "Check Updates" }));
    await screen.findByText("Failed to check for updates.");
    await user.click(screen.getByRole("button", { name: "Open Main App" }));

    await screen.findByText("Failed to open the shared app window.");
    expect(bannerText()).toBe("Failed to open the shared app window.");
  });

  it("sends the documentation address from Docs and reports nothing when it fails", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const { shell, user } = await startPage();
    shell.failNext("desktop_open_external_url");

    await user.click(screen.getByRole("button", { name: "Docs" }));

    await waitFor(() =>
      expect(shell.callsOf("desktop_open_external_url")).toEqual([
        { command: "desktop_open_external_url", args: { url: "https://docs.korvanta.cloud" } },
      ]),
    );
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(bannerText()).toBeNull();
    expect(consoleError).not.toHaveBeenCalled();
  });

  it("opens the last remote route from Open Shared App, or /dashboard when it is empty", async () => {
    const { shell, user } = await startPage({ lastRemoteRoute: "/dashboard/billing" });
    await user.click(screen.getByRole("button", { name: "Open Shared App" }));
    await pushShown(shell, { lastRemoteRoute: "" });
    await user.click(screen.getByRole("button", { name: "Open Shared App" }));

    await waitFor(() =>
      expect(shell.callsOf("desktop_open_main_window").map((call) => call.args.route)).toEqual([
        "/dashboard/billing",
        "/dashboard",
      ]),
    );
  });

  it.each([
    ["Check Updates", "/desktop", {}, "desktop_check_for_updates", "button"],
    ["Clear", "/desktop/links", {}, "desktop_clear_deep_links", "button"],
    ["Native notifications", "/desktop/settings", {}, "desktop_update_preferences", "switch"],
  ] as const)("%s is unavailable while its call runs, and keeps keyboard focus", async (name, route, state, command, role) => {
    const { shell, user } = await startPage({ currentDesktopRoute: route, ...state });
    const call = shell.holdNext(command);
    const control = () => screen.getByRole(role, { name });

    await user.click(control());

    await waitFor(() => expect(control()).toHaveAttribute("aria-disabled", "true"));
    expect(control()).toHaveFocus();
    if (role === "button") expect(control().querySelector(".spin")).not.toBeNull();
    if (role === "switch") for (const toggle of screen.getAllByRole("switch")) expect(toggle).toHaveAttribute("aria-disabled", "true");
    await user.click(control());
    expect(shell.callsOf(command)).toHaveLength(1);
    (await call).release();
    await waitFor(() => expect(control()).not.toHaveAttribute("aria-disabled"));
    expect(control().querySelector(".spin")).toBeNull();
    expect(control()).toHaveFocus();
  });
});

describe("status bar, sidebar and footer", () => {
  it("shows a quiet state", async () => {
    await startPage({ remoteOrigin: "https://app.korvanta.cloud", lastRemoteRoute: "/dashboard/instances" });

    expect(statusPills()).toEqual([
      "Notifications On",
      "Unread 0",
      "Critical 0",
      "Last Route /dashboard/instances",
      "Version Current",
    ]);
    expect(pillTone("Notifications On")).toBe("pill-good");
    expect(pillTone("Unread 0")).toBe("pill-neutral");
    expect(pillTone("Critical 0")).toBe("pill-neutral");
    expect(pillTone("Last Route /dashboard/instances")).toBe("pill-neutral");
    expect(pillTone("Version Current")).toBe("pill-good");
    expect(pillTone("Online")).toBe("pill-good");
    expect(pillTone("Tray Ready")).toBe("pill-good");
    const footer = document.querySelector(".footer")!;
    expect(Array.from(footer.children).map((item) => item.textContent)).toEqual([
      "Tray connected",
      "Remote origin https://app.korvanta.cloud",
      "Last notification sync never",
    ]);
    expect(navLink("Overview")).toHaveAttribute("href", "/desktop");
  });

  it("shows a busy state", async () => {
    await startPage({
      notificationsEnabled: false,
      unreadCount: 3,
      criticalAlertCount: 1,
      updateAvailable: true,
      updateVersion: "",
      isOnline: false,
      trayConnected: false,
      remoteOrigin: "",
      recentNotifications: [notification("a", 1_700_000_000), notification("b", 1_600_000_000)],
    });

    expect(statusPills()).toEqual(["Notifications Off", "Unread 3", "Critical 1", "Last Route /dashboard", "Update Ready"]);
    for (const text of ["Notifications Off", "Unread 3", "Critical 1", "Update Ready", "Offline", "Tray Offline"]) {
      expect(pillTone(text)).toBe("pill-warn");
    }
    const footer = document.querySelector(".footer")!;
    expect(Array.from(footer.children).map((item) => item.textContent)).toEqual([
      "No tray on this desktop: closing minimises",
      "Remote origin not configured",
      `Last notification sync ${formatTimestamp(1_700_000_000)}`,
    ]);
  });

  it("says whether a tray shows the icon, and what a close does where none does", async () => {
    const cases = [
      { trayConnected: true, hideToTray: true, text: "Tray connected" },
      { trayConnected: false, hideToTray: true, text: "No tray on this desktop: closing minimises" },
      { trayConnected: false, hideToTray: false, text: "Tray disconnected" },
    ];
    const { shell } = await startPage({ trayConnected: true });
    for (const { text, ...state } of cases) {
      await pushShown(shell, state);
      expect(document.querySelector(".footer")!.children[0].textContent).toBe(text);
    }
  });

  it("names the offered version in the status bar, and says Waiting for a notification created at 0", async () => {
    await startPage({ updateAvailable: true, updateVersion: "2.1.0", recentNotifications: [notification("a", 0)] });

    expect(statusPills()).toContain("Update 2.1.0");
    expect(document.querySelector(".footer")).toHaveTextContent("Last notification sync Waiting");
  });
});

describe("accessibility of the frame", () => {
  /** Records every change made inside the polite live region from now on. */
  function watchLiveRegion() {
    const region = screen.getByRole("status");
    expect(region).toHaveAttribute("aria-live", "polite");
    const changes: string[] = [];
    const observer = new MutationObserver(() => changes.push(region.textContent ?? ""));
    observer.observe(region, { childList: true, characterData: true, subtree: true });
    return { region, changes, stop: () => observer.disconnect() };
  }

  it("announces a changed chip once, and stays silent for broadcasts and reloads that change none", async () => {
    const { shell, user } = await startPage({ unreadCount: 3, criticalAlertCount: 1 });
    const live = watchLiveRegion();
    expect(live.region).toHaveTextContent(/^$/);

    // The same state again, a change no chip shows, and the reload that follows a route change.
    await pushShown(shell);
    await pushShown(shell, { lastRemoteRoute: "/dashboard/billing", hideToTray: false });
    await user.click(navLink("Activity"));
    await screen.findByRole("heading", { level: 1, name: "Activity" });
    await settled(shell);
    expect(live.changes).toEqual([]);

    await pushShown(shell, { unreadCount: 4 });
    await pushShown(shell);
    await pushShown(shell, { criticalAlertCount: 2, trayConnected: false, isOnline: false });
    await pushShown(shell);
    await pushShown(shell, { isOnline: true });
    live.stop();

    expect(live.changes).toEqual(["Unread 4", "Critical 2. Tray Offline. Offline", "Online"]);
  });

  it("shows the first of a burst of broadcasts at once, then only the newest", async () => {
    const { shell } = await startPage({ unreadCount: 0 });
    const live = watchLiveRegion();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    try {
      // Each broadcast arrives as a task of its own, as the shell's do, 2 ms apart.
      for (let unread = 1; unread <= 20; unread += 1) {
        await act(async () => shell.push({ unreadCount: unread }));
        act(() => vi.advanceTimersByTime(2));
      }
      await act(async () => vi.advanceTimersByTime(100));
    } finally {
      vi.useRealTimers();
    }
    live.stop();

    expect(live.changes).toEqual(["Unread 1", "Unread 20"]);
    expect(statusPills()).toContain("Unread 20");
  });

  it("marks the current page in the navigation landmark", async () => {
    await startPage({ currentDesktopRoute: "/desktop/launch" });

    const navigation = screen.getByRole("navigation", { name: "Control Center pages" });
    const current = within(navigation)
      .getAllByRole("link")
      .filter((link) => link.getAttribute("aria-current") === "page");
    expect(current.map((link) => link.textContent)).toEqual(["Launch"]);
  });

  it("moves focus to the page heading on every route change, but not on the first draw", async () => {
    const { shell, user } = await startPage();
    expect(document.body).toHaveFocus();

    await user.click(navLink("Settings"));
    expect(await screen.findByRole("heading", { level: 1, name: "Settings" })).toHaveFocus();
    await settled(shell);

    act(() => shell.push({ currentDesktopRoute: "/desktop/links" }));
    expect(await screen.findByRole("heading", { level: 1, name: "Links" })).toHaveFocus();
    await settled(shell);

    fireEvent.keyDown(window, { key: "2", ctrlKey: true });
    expect(await screen.findByRole("heading", { level: 1, name: "Activity" })).toHaveFocus();
  });
});
