// Drives the built page in Debian's Chromium against the fake shell bridge, at the two window sizes
// the layout is designed for, and leaves screenshots in artifacts/.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, sep } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(root, "dist");
const artifacts = join(root, "artifacts");
// The file holds one function expression; the trailing ";" would end the call expression early.
const fakeShellSource = readFileSync(join(root, "browser-tests", "fake-shell.js"), "utf8").trim().replace(/;$/, "");

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

/** Serves dist/ the way the shell serves the page: known files as they are, every other path as index.html. */
function startStaticServer() {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://localhost").pathname);
    let file = normalize(join(dist, path));
    const inside = file.startsWith(dist + sep);
    if (!inside || !statSync(file, { throwIfNoEntry: false })?.isFile()) file = join(dist, "index.html");
    response.writeHead(200, { "content-type": contentTypes[extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

const now = 1_765_800_000;
const initialState = {
  isNativeDesktop: true,
  isStandalonePwa: false,
  canInstall: false,
  isInstalled: true,
  isOnline: true,
  notificationsEnabled: true,
  trayConnected: true,
  autostartEnabled: false,
  updateAvailable: false,
  currentDesktopRoute: "/desktop",
  lastRemoteRoute: "/dashboard/instances",
  unreadCount: 3,
  criticalAlertCount: 1,
  hideToTray: true,
  defaultDesktopRoute: "/desktop",
  updaterChannel: "stable",
  currentVersion: "1.4.2",
  updateVersion: null,
  remoteOrigin: "https://app.korvanta.cloud",
  devOrigin: "http://localhost:3000",
  authRequired: false,
  pendingDeepLinks: [
    "korvanta://dashboard/billing?tab=invoices&page=2",
    "korvanta://open?route=/desktop/settings",
    "korvanta://notes?q=a%26b",
    "https://elsewhere.example/x",
  ],
  recentNotifications: [
    { id: "n-104", title: "Instance gpu-a100-07 is back online", body: "Health checks passed after the scheduled kernel update.",
      actionUrl: "/dashboard/instances/gpu-a100-07", createdAt: now - 300, read: false, type: "instance", priority: 2 },
    { id: "n-103", title: "Critical: disk pressure on db-primary", body: "Volume /data is 94% full. Expand it or prune snapshots.",
      actionUrl: "/dashboard/telemetry", createdAt: now - 3600, read: false, type: "alert", priority: 3 },
    { id: "n-102", title: "Invoice for November is ready", body: "", actionUrl: "/dashboard/billing",
      createdAt: now - 86_400, read: true, type: "billing", priority: 1 },
  ],
};

describe("Control Center in Chromium", () => {
  let server;
  let context;
  let page;
  let origin;
  let profile;
  const problems = [];

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    server = await startStaticServer();
    origin = `http://127.0.0.1:${server.address().port}`;
    profile = mkdtempSync(join(tmpdir(), "korvanta-cc-profile-"));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
      viewport: { width: 1440, height: 920 },
    });
    await context.addInitScript({ content: `(${fakeShellSource})(${JSON.stringify(initialState)});` });
    page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(10_000);
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    page.on("console", (message) => {
      if (message.type() === "error" && !message.text().startsWith("Failed to")) problems.push(`console: ${message.text()}`);
    });
    page.on("request", (request) => {
      if (!request.url().startsWith(origin)) problems.push(`request outside the page: ${request.url()}`);
    });
  });

  after(async () => {
    await context?.close();
    server?.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
  });

  const calls = () => page.evaluate(() => window.__shellCalls.map((call) => ({ ...call })));
  const clearCalls = () => page.evaluate(() => window.__shellCalls.splice(0));
  const heading = () => page.locator(".topbar h1").textContent();
  // Transitions are finished at once so a screenshot never catches a hover or active state halfway.
  const shot = (name) => page.screenshot({ path: join(artifacts, name), animations: "disabled" });

  it("loads at the root, lands on the shell's route and draws the frame with its own font", async () => {
    await page.goto(`${origin}/`);
    await page.locator(".topbar h1", { hasText: "Overview" }).waitFor();
    assert.equal(new URL(page.url()).pathname, "/desktop");

    const assets = await page.evaluate(() =>
      [...document.querySelectorAll("script[src], link[rel=stylesheet]")].map((node) => node.getAttribute("src") ?? node.getAttribute("href")),
    );
    assert.equal(assets.length, 2);
    for (const asset of assets) assert.match(asset, /^\/assets\/[\w-]+-[\w-]{8}\.(js|css)$/);

    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.evaluate(() => document.fonts.check('600 14px "Geist"')), true);
    const look = await page.evaluate(() => ({
      columns: getComputedStyle(document.querySelector(".app-shell")).gridTemplateColumns,
      font: getComputedStyle(document.body).fontFamily,
      metrics: getComputedStyle(document.querySelector(".metrics-grid")).gridTemplateColumns.split(" ").length,
      sidebarBorder: getComputedStyle(document.querySelector(".sidebar")).borderRightWidth,
    }));
    assert.match(look.columns, /^260px \d+(\.\d+)?px$/);
    assert.match(look.font, /^Geist,/);
    assert.equal(look.metrics, 4);
    assert.equal(look.sidebarBorder, "1px");

    await page.mouse.move(0, 0);
    await shot("overview-1440x920.png");
  });

  it("follows a navigation link with show, reload and route report, then shows the page", async () => {
    await clearCalls();
    await page.getByRole("link", { name: "Activity" }).click();
    await page.locator(".topbar h1", { hasText: "Activity" }).waitFor();
    await page.waitForFunction(() => window.__shellCalls.length >= 3);
    const order = (await calls()).slice(0, 3).map((call) => call.command);
    assert.deepEqual(order, ["desktop_show_control_center", "desktop_get_state", "desktop_update_preferences"]);
    assert.equal(await page.locator(".notification-row").count(), 3);
    await page.locator(".notification-row").first().click();
    await page.waitForFunction(() => window.__shellCalls.some((call) => call.command === "desktop_open_main_window"));
    await page.mouse.move(0, 0);
    await shot("activity-1440x920.png");
  });

  it("answers the keyboard shortcuts and follows a broadcast route", async () => {
    const subscribed = await page.evaluate(() => window.__shellSubscriptions().made);
    await page.keyboard.press("Control+4");
    await page.locator(".topbar h1", { hasText: "Settings" }).waitFor();
    await page.keyboard.press("Control+w");
    await page.waitForFunction(() => window.__shellHides.length === 1);
    // The route change made the page subscribe again; push only once that subscription is live.
    await page.waitForFunction((before) => {
      const { made, live } = window.__shellSubscriptions();
      return made > before && live === 1;
    }, subscribed);

    await page.evaluate(() => window.__shellPush({ currentDesktopRoute: "/desktop/links" }));
    await page.locator(".topbar h1", { hasText: "Links" }).waitFor();
    const previews = await page.locator(".detail-item-split .detail-copy .muted").allTextContents();
    assert.deepEqual(previews, [
      "Targets shared app route /dashboard/billing?tab=invoices&page=2.",
      "Targets control center route /desktop/settings.",
      "Targets shared app route /notes?q=a%26b.",
      "Unable to parse this deep link. Inspect the raw value before replaying it.",
    ]);
    await page.mouse.move(0, 0);
    await shot("links-1440x920.png");
  });

  it("changes a preference, and shows a failing action in the banner", async () => {
    await page.getByRole("link", { name: "Settings" }).click();
    await page.locator(".topbar h1", { hasText: "Settings" }).waitFor();
    await page.getByRole("switch", { name: "Launch on login" }).click();
    await page.locator('[role=switch][aria-label="Launch on login"][aria-checked="true"]').waitFor();
    await page.getByRole("button", { name: /Beta/ }).click();
    await page.locator(".option-chip-active", { hasText: "Beta" }).waitFor();

    await page.evaluate(() => window.__shellFailNext("desktop_check_for_updates", "update server unreachable"));
    await page.getByRole("link", { name: "Overview" }).click();
    await page.getByRole("button", { name: "Check Updates" }).click();
    await page.locator(".error-banner", { hasText: "Failed to check for updates." }).waitFor();
    await page.getByRole("button", { name: "Check Updates" }).click();
    await page.locator(".status-bar .pill", { hasText: "Update 1.5.0" }).waitFor();
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Install Update" }).waitFor();
    await page.mouse.move(0, 0);
    await shot("settings-1440x920.png");
  });

  it("reloaded on a deep path, follows the shell's route, and stacks into one column at 1000 x 800", async () => {
    await page.setViewportSize({ width: 1000, height: 800 });
    // A fresh fake shell says "/desktop"; the shell, not the address, decides where the page lands.
    await page.goto(`${origin}/desktop/settings`);
    await page.waitForURL(`${origin}/desktop`);
    await page.locator(".topbar h1", { hasText: "Overview" }).waitFor();
    await page.getByRole("link", { name: "Settings" }).click();
    await page.locator(".topbar h1", { hasText: "Settings" }).waitFor();
    const look = await page.evaluate(() => ({
      columns: getComputedStyle(document.querySelector(".app-shell")).gridTemplateColumns.split(" ").length,
      options: getComputedStyle(document.querySelector(".option-grid")).gridTemplateColumns.split(" ").length,
      sidebarRight: getComputedStyle(document.querySelector(".sidebar")).borderRightWidth,
      sidebarBottom: getComputedStyle(document.querySelector(".sidebar")).borderBottomWidth,
    }));
    assert.deepEqual(look, { columns: 1, options: 1, sidebarRight: "0px", sidebarBottom: "1px" });
    await page.mouse.move(0, 0);
    await shot("settings-1000x800.png");

    await page.getByRole("link", { name: "Overview" }).click();
    await page.locator(".topbar h1", { hasText: "Overview" }).waitFor();
    const metrics = await page.evaluate(
      () => getComputedStyle(document.querySelector(".metrics-grid")).gridTemplateColumns.split(" ").length,
    );
    assert.equal(metrics, 1);
    await page.mouse.move(0, 0);
    await shot("overview-1000x800.png");
  });

  it("met no script error and asked for nothing outside the page", () => {
    assert.deepEqual(problems, []);
  });
});
