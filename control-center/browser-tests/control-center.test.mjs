// Drives the built page in Debian's Chromium against the fake shell bridge, at the two window sizes
// the layout is designed for, and leaves screenshots in artifacts/.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifacts, openControlCenter } from "./harness.mjs";

describe("Control Center in Chromium", () => {
  let page;
  let origin;
  let problems;
  let close;

  before(async () => {
    ({ page, origin, problems, close } = await openControlCenter());
  });

  after(async () => {
    await close?.();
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
