// What the browser tests share: the static server that stands in for the shell's private scheme,
// Debian's Chromium with the fake bridge injected, and the state that bridge starts from.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(root, "dist");
export const artifacts = join(root, "artifacts");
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

export const now = 1_765_800_000;
export const initialState = {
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

/**
 * Starts the server and a Chromium whose pages get the fake bridge with `state`. Records script errors,
 * console errors and requests that leave the page in `problems`. `close()` ends both.
 */
export async function openControlCenter({ state = initialState, viewport = { width: 1440, height: 920 }, deviceScaleFactor = 1 } = {}) {
  mkdirSync(artifacts, { recursive: true });
  const server = await startStaticServer();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = mkdtempSync(join(tmpdir(), "korvanta-cc-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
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
    viewport,
    deviceScaleFactor,
  });
  await context.addInitScript({ content: `(${fakeShellSource})(${JSON.stringify(state)});` });
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(10_000);
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("Failed to")) problems.push(`console: ${message.text()}`);
  });
  page.on("request", (request) => {
    if (!request.url().startsWith(origin)) problems.push(`request outside the page: ${request.url()}`);
  });
  const close = async () => {
    await context.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { page, origin, problems, close };
}
