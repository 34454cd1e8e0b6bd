import { act, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { formatTimestamp } from "../src/format";
import type { DesktopNotificationSummary } from "../src/types";
import { bannerText, heading, startPage, statusPills } from "./helpers";

function metric(label: string): string[] {
  const card = screen.getByRole("article", { name: label });
  return [card.querySelector(".metric-value")!.textContent!, card.querySelector(".metric-line")!.textContent!];
}

function panel(title: string) {
  return screen.getByRole("region", { name: title });
}

function remoteRoutesOpened(shell: { callsOf(command: string): Array<{ args: Record<string, unknown> }> }) {
  return shell.callsOf("desktop_open_main_window").map((call) => call.args.route);
}

function preferenceUpdatesSent(shell: { callsOf(command: string): Array<{ args: Record<string, unknown> }> }) {
  return shell
    .callsOf("desktop_update_preferences")
    .map((call) => call.args.updates)
    .filter((updates) => !("currentDesktopRoute" in (updates as object)));
}

const notifications: DesktopNotificationSummary[] = [
  { id: "n1", title: "Instance i-42 rebooted", body: "Host maintenance finished.", actionUrl: "/dashboard/instances/i-42",
    createdAt: 1_760_000_000, read: false, type: "instance", priority: 2 },
  { id: "n2", title: "Invoice ready", body: "", actionUrl: "", createdAt: 1_750_000_000, read: true, type: "billing", priority: 1 },
];

describe("Overview", () => {
  it("shows the hero and four metrics, and its buttons reach the shell", async () => {
    const { shell, user } = await startPage({
      trayConnected: true, hideToTray: false, unreadCount: 7, criticalAlertCount: 2,
      updaterChannel: "beta", isOnline: true, remoteOrigin: "https://app.korvanta.cloud", lastRemoteRoute: "/dashboard/billing",
    });

    expect(heading()).toBe("Overview");
    expect(screen.getByText("Native Desktop Infrastructure")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Korvanta Control Center" })).toBeInTheDocument();
    expect(
      screen.getByText(
        "Tray orchestration, launch routing, update readiness, deep-link intake, and desktop notification state stay here while the main Korvanta product UI remains the shared hosted app.",
      ),
    ).toBeInTheDocument();
    expect(metric("Tray")).toEqual(["Connected", "Hide-to-tray is disabled."]);
    expect(metric("Unread")).toEqual(["7", "Critical alerts: 2"]);
    expect(metric("Updater")).toEqual(["Current", "Channel: beta"]);
    expect(metric("Network")).toEqual(["Online", "Remote origin: https://app.korvanta.cloud"]);

    await user.click(screen.getByRole("button", { name: "Open Main App" }));
    const quickActions = panel("Quick Actions");
    expect(within(quickActions).getByText("Jump into the highest-value infrastructure surfaces in the shared app.")).toBeInTheDocument();
    const quickLinks = within(quickActions).getAllByRole("button");
    expect(quickLinks.map((button) => button.textContent)).toEqual([
      "MarketplaceLaunch new infrastructure",
      "InstancesInspect active workloads",
      "NotificationsReview the live event stream",
      "AdminOpen platform controls",
    ]);
    for (const link of quickLinks) await user.click(link);

    await waitFor(() =>
      expect(remoteRoutesOpened(shell)).toEqual([
        "/dashboard/billing",
        "/dashboard/marketplace",
        "/dashboard/instances",
        "/dashboard/notifications",
        "/dashboard/admin",
      ]),
    );
  });

  it("shows the other side of each metric", async () => {
    await startPage({
      trayConnected: false, hideToTray: true, isOnline: false, remoteOrigin: "",
      updateAvailable: true, updateVersion: null,
    });

    expect(metric("Tray")).toEqual(["Disconnected", "Hide-to-tray is enabled."]);
    expect(metric("Updater")).toEqual(["Ready", "Channel: stable"]);
    expect(metric("Network")).toEqual(["Offline", "Remote origin: Not configured"]);
  });

  it("says Current while no update is available, even with a version left over", async () => {
    await startPage({ updateAvailable: false, updateVersion: "9.9.9" });
    expect(metric("Updater")).toEqual(["Current", "Channel: stable"]);
  });

  it("stores the answer of Check Updates", async () => {
    const { shell, user } = await startPage({ lastRemoteRoute: "" });
    shell.offeredVersion = "2.0.0";

    await user.click(screen.getByRole("button", { name: "Check Updates" }));

    await waitFor(() => expect(metric("Updater")).toEqual(["2.0.0", "Channel: stable"]));
    expect(statusPills()).toContain("Update 2.0.0");
    await user.click(screen.getByRole("button", { name: "Open Main App" }));
    await waitFor(() => expect(remoteRoutesOpened(shell)).toEqual(["/dashboard"]));
  });
});

describe("Activity", () => {
  it("says nothing was synced yet, with a good unread pill", async () => {
    await startPage({ currentDesktopRoute: "/desktop/activity" });

    const recent = panel("Recent Notifications");
    expect(
      within(recent).getByText(
        "Mirrored from the shared notification model so the desktop shell can surface them in tray and native alerts.",
      ),
    ).toBeInTheDocument();
    expect(within(recent).getByText("0 unread")).toHaveClass("pill-good");
    expect(within(recent).getByText("No notification activity has been synced from the main app yet.")).toHaveClass("empty-state");
  });

  it("lists the notifications in order and opens each one's route, an empty one included", async () => {
    const { shell, user } = await startPage({
      currentDesktopRoute: "/desktop/activity", unreadCount: 1, recentNotifications: notifications,
    });

    const recent = panel("Recent Notifications");
    expect(within(recent).getByText("1 unread")).toHaveClass("pill-warn");
    const rows = within(recent).getAllByRole("button");
    expect(rows.map((row) => row.textContent)).toEqual([
      `Instance i-42 rebootedHost maintenance finished.Unread${formatTimestamp(1_760_000_000)}`,
      `Invoice readyOpen this route in the main app.Read${formatTimestamp(1_750_000_000)}`,
    ]);
    for (const row of rows) await user.click(row);

    await waitFor(() => expect(remoteRoutesOpened(shell)).toEqual(["/dashboard/instances/i-42", ""]));
  });
});

describe("Launch", () => {
  it("offers the resume links and shows the desktop defaults", async () => {
    const { shell, user } = await startPage({
      currentDesktopRoute: "/desktop/launch", defaultDesktopRoute: "/desktop/links", lastRemoteRoute: "/dashboard/instances/i-7",
    });

    const resume = panel("Resume Work");
    expect(
      within(resume).getByText("The native shell remembers your last shared-app route and the default desktop landing route."),
    ).toBeInTheDocument();
    const links = within(resume).getAllByRole("button");
    expect(links.map((link) => link.textContent)).toEqual([
      "Last Remote Route/dashboard/instances/i-7",
      "MarketplaceOpen the launch flow",
      "BillingReview balance and funding",
      "TelemetryInspect live platform performance",
    ]);
    for (const link of links) await user.click(link);
    await waitFor(() =>
      expect(remoteRoutesOpened(shell)).toEqual([
        "/dashboard/instances/i-7",
        "/dashboard/marketplace",
        "/dashboard/billing",
        "/dashboard/telemetry",
      ]),
    );

    const defaults = panel("Desktop Defaults");
    expect(
      within(defaults).getByText(
        "These routes are owned by the native shell and can stay independent from the shared web navigation.",
      ),
    ).toBeInTheDocument();
    expect(Array.from(defaults.querySelectorAll(".detail-item")).map((row) => row.textContent)).toEqual([
      "Control Center route/desktop/launch",
      "Default desktop route/desktop/links",
      "Deep-link schemekorvanta://",
    ]);
  });
});

describe("Settings", () => {
  it("shows each switch from the state and sends the one key it owns", async () => {
    const { shell, user } = await startPage({
      currentDesktopRoute: "/desktop/settings", autostartEnabled: false, hideToTray: true, notificationsEnabled: true,
    });

    expect(screen.getByText("Start the desktop shell automatically so tray and route recovery are available immediately.")).toBeInTheDocument();
    expect(screen.getByText("Closing the main window keeps the infrastructure client alive in the background.")).toBeInTheDocument();
    expect(
      screen.getByText("Allow the desktop shell to surface mirrored in-app events through the tray and OS notification layer."),
    ).toBeInTheDocument();
    const launchOnLogin = screen.getByRole("switch", { name: "Launch on login" });
    const hideToTray = screen.getByRole("switch", { name: "Hide to tray" });
    const notificationsSwitch = screen.getByRole("switch", { name: "Native notifications" });
    expect([launchOnLogin, hideToTray, notificationsSwitch].map((toggle) => toggle.className)).toEqual([
      "toggle",
      "toggle toggle-on",
      "toggle toggle-on",
    ]);

    await user.click(launchOnLogin);
    await waitFor(() => expect(launchOnLogin).toHaveAttribute("aria-checked", "true"));
    await user.click(hideToTray);
    await waitFor(() => expect(hideToTray).toHaveAttribute("aria-checked", "false"));
    await user.click(notificationsSwitch);
    await waitFor(() => expect(notificationsSwitch).toHaveAttribute("aria-checked", "false"));

    expect(preferenceUpdatesSent(shell)).toEqual([
      { launchOnLogin: true },
      { hideToTray: false },
      { notificationsEnabled: false },
    ]);
    expect(statusPills()[0]).toBe("Notifications Off");
  });

  it("leaves Launch on login off when the shell refuses it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { shell, user } = await startPage({ currentDesktopRoute: "/desktop/settings" });
    shell.refuseLaunchOnLogin = true;

    await user.click(screen.getByRole("switch", { name: "Launch on login" }));

    await screen.findByText("Failed to update desktop preferences.");
    expect(screen.getByRole("switch", { name: "Launch on login" })).toHaveAttribute("aria-checked", "false");
  });

  it("marks the default route chip and sends a chip's route even when it is already chosen", async () => {
    const { shell, user } = await startPage({ currentDesktopRoute: "/desktop/settings", defaultDesktopRoute: "/desktop/launch" });

    const defaults = panel("Default Desktop Route");
    expect(within(defaults).getByText("Choose where the native Control Center should land on startup and tray reopen.")).toBeInTheDocument();
    expect(within(defaults).getByText("/desktop/launch", { selector: ".pill" })).toHaveClass("pill-neutral");
    const chips = within(defaults).getAllByRole("button");
    expect(chips.map((chip) => chip.textContent)).toEqual([
      "OverviewStartup health and tray posture.",
      "ActivityNotification and alert stream.",
      "LaunchRecent work and shared-app handoff.",
      "SettingsNative preferences and updater state.",
      "LinksDeep-link intake and route debugging.",
    ]);
    expect(chips.map((chip) => chip.classList.contains("option-chip-active"))).toEqual([false, false, true, false, false]);

    await user.click(chips[2]);
    await user.click(chips[4]);

    await waitFor(() => expect(within(defaults).getByText("/desktop/links", { selector: ".pill" })).toBeInTheDocument());
    expect(preferenceUpdatesSent(shell)).toEqual([
      { defaultDesktopRoute: "/desktop/launch" },
      { defaultDesktopRoute: "/desktop/links" },
    ]);
    expect(within(defaults).getAllByRole("button")[4]).toHaveClass("option-chip-active");
  });

  it("keeps the route chips usable while a switch change runs", async () => {
    const { shell, user } = await startPage({ currentDesktopRoute: "/desktop/settings" });
    const change = shell.holdNext("desktop_update_preferences");

    await user.click(screen.getByRole("switch", { name: "Hide to tray" }));
    await waitFor(() => expect(screen.getByRole("switch", { name: "Hide to tray" })).toHaveAttribute("aria-disabled", "true"));
    const chip = within(panel("Default Desktop Route")).getAllByRole("button")[1];
    expect(chip).not.toHaveAttribute("aria-disabled");
    await user.click(chip);
    // The switches stay disabled until both changes have answered.
    await waitFor(() => expect(preferenceUpdatesSent(shell)).toHaveLength(2));
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(screen.getByRole("switch", { name: "Hide to tray" })).toHaveAttribute("aria-disabled", "true");

    (await change).release();
    await waitFor(() => expect(screen.getByRole("switch", { name: "Hide to tray" })).not.toHaveAttribute("aria-disabled"));
  });

  it("shows the updater with no update: rows, channel chips, a Current pill and no install button", async () => {
    const { shell, user } = await startPage({
      currentDesktopRoute: "/desktop/settings", currentVersion: "1.4.0", updaterChannel: "beta", updateVersion: "1.5.0",
    });

    const updater = panel("Updater");
    expect(within(updater).getByText("Current")).toHaveClass("pill-good");
    expect(Array.from(updater.querySelectorAll(".detail-item")).map((row) => row.textContent)).toEqual([
      "Current version1.4.0",
      "Available version1.5.0",
      "Channelbeta",
    ]);
    const chips = Array.from(updater.querySelectorAll(".option-grid-compact .option-chip"));
    expect(chips.map((chip) => chip.textContent)).toEqual([
      "StableProduction release train for operators.",
      "BetaEarlier builds for desktop validation.",
    ]);
    expect(chips[1]).toHaveClass("option-chip-active");
    expect(within(updater).queryByRole("button", { name: "Install Update" })).toBeNull();

    // Beta while Beta is selected still goes to the shell, then Stable.
    await user.click(chips[1] as HTMLElement);
    await waitFor(() => expect(preferenceUpdatesSent(shell)).toHaveLength(1));
    await user.click(chips[0] as HTMLElement);
    await waitFor(() => expect(chips[0]).toHaveClass("option-chip-active"));
    expect(preferenceUpdatesSent(shell)).toEqual([{ updaterChannel: "beta" }, { updaterChannel: "stable" }]);
  });

  it("offers Install Update while an update is available, and stores the answer", async () => {
    const { shell, user } = await startPage({
      currentDesktopRoute: "/desktop/settings", currentVersion: "", updateAvailable: true, updateVersion: "2.0.0",
    });

    const updater = panel("Updater");
    expect(within(updater).getByText("Update Ready")).toHaveClass("pill-warn");
    expect(within(updater).getByText("Unknown")).toBeInTheDocument();

    await user.click(within(updater).getByRole("button", { name: "Install Update" }));

    await waitFor(() => expect(within(updater).queryByRole("button", { name: "Install Update" })).toBeNull());
    expect(shell.callsOf("desktop_install_update")).toHaveLength(1);
    expect(within(updater).getByText("None")).toBeInTheDocument();
    expect(statusPills()).toContain("Version Current");
  });

  it("says where a package-managed installation gets new versions, and leaves installing to it", async () => {
    const source = "the system's package manager (apt: https://packages.korvanta.test/apt/, suite stable)";
    await startPage({
      currentDesktopRoute: "/desktop/settings", currentVersion: "1.4.0", updateAvailable: true, updateVersion: "1.5.0",
      updateSource: source,
    });

    const updater = panel("Updater");
    expect(Array.from(updater.querySelectorAll(".detail-item")).map((row) => row.textContent)).toContain(`Updates from${source}`);
    expect(within(updater).getByText("Install it with the system's package manager.")).toBeInTheDocument();
    expect(within(updater).queryByRole("button", { name: "Install Update" })).toBeNull();
  });
});

describe("Links", () => {
  it("says no links were opened yet", async () => {
    await startPage({ currentDesktopRoute: "/desktop/links" });

    const links = panel("Deep Links");
    expect(within(links).getByText("Incoming `korvanta://` links are queued here for visibility and debugging.")).toBeInTheDocument();
    expect(within(links).getByText("No deep links have been opened in this desktop session.")).toHaveClass("empty-state");
  });

  it("previews each queued link and opens its target where the preview says", async () => {
    const { shell, user } = await startPage({
      currentDesktopRoute: "/desktop/links",
      pendingDeepLinks: ["korvanta://desktop/settings", "korvanta://notes?q=a%26b", "https://elsewhere.example/x"],
    });

    const rows = Array.from(panel("Deep Links").querySelectorAll(".detail-item-split")) as HTMLElement[];
    expect(rows.map((row) => row.querySelector(".detail-copy")!.textContent)).toEqual([
      "korvanta://desktop/settingsTargets control center route /desktop/settings.",
      "korvanta://notes?q=a%26bTargets shared app route /notes?q=a%26b.",
      "https://elsewhere.example/xUnable to parse this deep link. Inspect the raw value before replaying it.",
    ]);
    expect(rows.map((row) => row.querySelector(".pill")!.textContent)).toEqual(["Desktop Route", "Remote Route", "Unknown"]);
    expect(rows.map((row) => row.querySelector(".pill")!.className)).toEqual(["pill pill-good", "pill pill-good", "pill pill-warn"]);
    expect(within(rows[2]).queryByRole("button")).toBeNull();
    // The buttons share their name; each is described by its own raw link.
    expect(within(rows[0]).getByRole("button", { name: "Open Target" })).toHaveAccessibleDescription("korvanta://desktop/settings");
    expect(within(rows[1]).getByRole("button", { name: "Open Target" })).toHaveAccessibleDescription("korvanta://notes?q=a%26b");

    await user.click(within(rows[1]).getByRole("button", { name: "Open Target" }));
    await waitFor(() => expect(remoteRoutesOpened(shell)).toEqual(["/notes?q=a%26b"]));

    const historyLength = window.history.length;
    await user.click(within(rows[0]).getByRole("button", { name: "Open Target" }));
    await screen.findByRole("heading", { level: 1, name: "Settings" });
    expect(shell.callsOf("desktop_show_control_center").map((call) => call.args.route)).toEqual(["/desktop/settings"]);
    expect(window.history.length).toBe(historyLength);
  });

  it("clears the queue with Clear and stores the answer", async () => {
    const { shell, user } = await startPage({ currentDesktopRoute: "/desktop/links", pendingDeepLinks: ["korvanta://login"] });

    await user.click(screen.getByRole("button", { name: "Clear" }));

    await screen.findByText("No deep links have been opened in this desktop session.");
    expect(shell.callsOf("desktop_clear_deep_links")).toHaveLength(1);
    expect(bannerText()).toBeNull();
  });

  it("shows a link queued while the page is open", async () => {
    const { shell } = await startPage({ currentDesktopRoute: "/desktop/links" });

    act(() => shell.push({ pendingDeepLinks: ["korvanta://open?route=/desktop/launch"] }));

    expect(await screen.findByText("Targets control center route /desktop/launch.")).toBeInTheDocument();
  });
});
