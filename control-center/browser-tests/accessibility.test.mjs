// Accessibility of the built page in Chromium: axe-core on every page in two states, a keyboard-only
// walk, reduced motion, and reflow at 200 % zoom in the window's minimum size.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifacts, initialState, openControlCenter } from "./harness.mjs";

const axeSource = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

const navigation = ["Overview", "Activity", "Launch", "Settings", "Links"];
const topBar = ["Docs", "Open Shared App"];

// Each page with the controls that Tab reaches after its heading, in order, in the loaded state; the
// walk goes on through the end of the page, round to the navigation and back to the top bar.
const pages = [
  {
    title: "Overview",
    shortcut: "Control+1",
    controls: ["Open Main App", "Check Updates", "Marketplace", "Instances", "Notifications", "Admin"],
  },
  {
    title: "Activity",
    shortcut: "Control+2",
    controls: ["Instance gpu-a100-07 is back online", "Critical: disk pressure on db-primary", "Invoice for November is ready"],
  },
  { title: "Launch", shortcut: "Control+3", controls: ["Last Remote Route", "Marketplace", "Billing", "Telemetry"] },
  {
    title: "Settings",
    shortcut: "Control+4",
    controls: ["Launch on login", "Hide to tray", "Native notifications", ...navigation, "Stable", "Beta"],
  },
  { title: "Links", shortcut: "Control+5", controls: ["Clear", "Open Target", "Open Target", "Open Target"] },
];

/** A busy session: many queued links, some long and without a place to break, a long last route, an update. */
const longDeepLinks = Array.from({ length: 40 }, (_, index) =>
  index % 4 === 3
    ? `korvanta://dashboard/instances/gpu-a100-${index}/metrics?range=30d&token=${"0123456789abcdef".repeat(8)}`
    : index % 4 === 2
      ? `mailto:ops-${index}@example.com`
      : `korvanta://open?route=/desktop/${["activity", "launch", "settings", "links"][index % 4]}&n=${index}`,
);
const busyState = {
  pendingDeepLinks: longDeepLinks,
  lastRemoteRoute: `/dashboard/instances/gpu-a100-07/metrics?range=30d&compare=${"gpu-a100-0".repeat(6)}`,
  updateAvailable: true,
  updateVersion: "1.5.0",
  // No tray on this desktop: the footer's longest text.
  trayConnected: false,
};
// axe leaves the contrast of text on a gradient or under a backdrop blur undecided. This sheet lays
// each such surface flat at the gradient's colour that is worst for its text (the lightest under
// light text, the darker end of the primary button under its dark text), so the check decides.
const flatSurfaces = `
  *, *::before, *::after { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }
  body { background: rgb(5, 34, 47) !important; }
  .sidebar { background: #0d1320 !important; }
  .hero-card { background: var(--surface) !important; }
  .primary-button { background: #0ea5e9 !important; }
  .option-chip-active { background: rgba(0, 212, 255, 0.12) !important; }
  .error-banner { background: rgba(245, 158, 11, 0.14) !important; }
`;

const loadedState = Object.fromEntries(Object.keys(busyState).map((key) => [key, initialState[key]]));
const states = [
  ["loaded", loadedState],
  ["a long deep-link queue, an update available and no tray", busyState],
];

describe("Control Center accessibility in Chromium", () => {
  let page;
  let origin;
  let problems;
  let close;

  before(async () => {
    ({ page, origin, problems, close } = await openControlCenter());
    await page.goto(`${origin}/`);
    await page.locator(".topbar h1", { hasText: "Overview" }).waitFor();
  });

  after(async () => {
    await close?.();
  });

  // Colours are judged at rest: a slow machine may still be half way through the route change's
  // transitions (the spinner's endless turn excepted) when the heading appears.
  const settled = () =>
    page.evaluate(() =>
      Promise.all(
        document
          .getAnimations()
          .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
          .map((animation) => animation.finished.catch(() => {})),
      ),
    );

  const showPage = async ({ title, shortcut }) => {
    await page.keyboard.press(shortcut);
    await page.locator(".topbar h1", { hasText: title }).waitFor();
    await settled();
  };

  /**
   * The focused element: a short name (its label, its bold title or its text), whether its focus ring
   * is drawn (matches :focus-visible with an outline of 2 px or more) and whether it is inside the viewport.
   */
  const focused = () =>
    page.evaluate(() => {
      const element = document.activeElement;
      if (!element || element === document.body) return null;
      const style = getComputedStyle(element);
      const box = element.getBoundingClientRect();
      return {
        name: element.getAttribute("aria-label") ?? (element.querySelector("strong") ?? element).textContent.trim(),
        ring: element.matches(":focus-visible") && style.outlineStyle !== "none" && Number.parseFloat(style.outlineWidth) >= 2,
        inView: box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth,
      };
    });

  /** Every element that takes focus from Tab, in document order. */
  const tabbableCount = () =>
    page.evaluate(
      () =>
        [...document.querySelectorAll("a[href], button, [tabindex]")].filter(
          (element) => !element.disabled && element.tabIndex >= 0 && element.getClientRects().length > 0,
        ).length,
    );

  /**
   * Presses `key` once for every control on the page and returns the names focused on the way; a full
   * round ends where it started. The document itself may take focus once between the last control and
   * the first; a control whose focus ring cannot be seen fails, and so does focus held in one place,
   * since the round then never comes back.
   */
  const walk = async (key) => {
    const controls = await tabbableCount();
    const names = [];
    let outside = 0;
    while (names.length < controls) {
      await page.keyboard.press(key);
      const now = await focused();
      if (!now) {
        outside += 1;
        assert.ok(outside === 1, `${key} left the page twice in a row after ${names.at(-1)}`);
        continue;
      }
      outside = 0;
      assert.ok(now.name, `${key} reached a control without a name after ${names.at(-1)}`);
      assert.ok(now.ring, `${now.name} has focus but no visible focus ring`);
      assert.ok(now.inView, `${now.name} has focus outside the viewport`);
      names.push(now.name);
    }
    return names;
  };

  /**
   * Runs axe on the whole document and returns its violations as "rule (impact): targets" lines. Its
   * default rules, plus the WCAG 2.2 target-size rule that axe leaves off by default.
   */
  const axeViolations = async (options = { rules: { "target-size": { enabled: true } } }) => {
    if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ path: axeSource });
    const violations = await page.evaluate(async (runOptions) => {
      const result = await window.axe.run(document, runOptions);
      return result.violations.map((violation) => ({
        rule: violation.id,
        impact: violation.impact,
        help: violation.help,
        targets: violation.nodes.map((node) => node.target.join(" ")),
      }));
    }, options);
    return violations.map((violation) => `${violation.rule} (${violation.impact}, ${violation.help}): ${violation.targets.join(", ")}`);
  };

  const pushState = (changes) => page.evaluate((next) => window.__shellPush(next), changes);

  for (const [stateName, changes] of states) {
    it(`axe finds no violation on any page with ${stateName}`, async () => {
      await pushState(changes);
      const found = {};
      for (const entry of pages) {
        await showPage(entry);
        const violations = await axeViolations();
        if (violations.length) found[entry.title] = violations;
      }
      assert.deepEqual(found, {});
    });
  }

  it("keeps text contrast with every surface laid flat at its worst colour", async () => {
    const sheet = await page.addStyleTag({ content: flatSurfaces });
    try {
      const found = {};
      for (const entry of pages) {
        await showPage(entry);
        const violations = await axeViolations({ runOnly: ["color-contrast"] });
        if (violations.length) found[entry.title] = violations;
      }
      assert.deepEqual(found, {});
    } finally {
      await sheet.evaluate((element) => element.remove());
    }
  });

  it("walks every page with Tab and Shift+Tab in reading order, focus always seen, nothing holding it", async () => {
    await pushState(loadedState);
    await page.keyboard.press("Control+5");
    for (const entry of pages) {
      await showPage(entry);
      // The route change put focus on the heading; Tab goes on from there.
      assert.equal(await page.evaluate(() => document.activeElement?.tagName), "H1", `${entry.title}: heading not focused`);
      await page.keyboard.press("Tab");
      assert.equal((await focused()).name, "Docs");

      const [first, ...rest] = [...topBar, ...entry.controls, ...navigation];
      assert.deepEqual(await walk("Tab"), [...rest, first], `${entry.title}: Tab order`);
      assert.deepEqual(await walk("Shift+Tab"), [...rest.reverse(), first], `${entry.title}: Shift+Tab order`);
      if (entry.title === "Settings") {
        for (const _ of ["Open Shared App", "Launch on login", "Hide to tray"]) await page.keyboard.press("Tab");
        await page.screenshot({ path: join(artifacts, "settings-keyboard-focus-1440x920.png") });
      }
    }
  });

  it("acts on Enter and Space and leaves focus on the control that acted", async () => {
    const cases = [
      ["Overview", () => page.getByRole("button", { name: "Check Updates" }), "Enter", "desktop_check_for_updates", {}],
      ["Overview", () => page.getByRole("button", { name: /^Admin/ }), "Space", "desktop_open_main_window", { route: "/dashboard/admin" }],
      ["Overview", () => page.getByRole("button", { name: "Docs" }), "Space", "desktop_open_external_url", { url: "https://docs.korvanta.cloud" }],
      ["Activity", () => page.getByRole("button", { name: /^Critical: disk/ }), "Enter", "desktop_open_main_window", { route: "/dashboard/telemetry" }],
      ["Launch", () => page.getByRole("button", { name: /^Billing/ }), "Space", "desktop_open_main_window", { route: "/dashboard/billing" }],
      ["Settings", () => page.getByRole("switch", { name: "Launch on login" }), "Space", "desktop_update_preferences", { updates: { launchOnLogin: true } }],
      ["Settings", () => page.getByRole("switch", { name: "Launch on login" }), "Enter", "desktop_update_preferences", { updates: { launchOnLogin: false } }],
      ["Settings", () => page.getByRole("button", { name: /^Beta/ }), "Enter", "desktop_update_preferences", { updates: { updaterChannel: "beta" } }],
      ["Settings", () => page.getByRole("button", { name: /^Stable/ }), "Space", "desktop_update_preferences", { updates: { updaterChannel: "stable" } }],
      ["Links", () => page.getByRole("button", { name: "Open Target" }).nth(2), "Space", "desktop_open_main_window", { route: "/notes?q=a%26b" }],
      ["Links", () => page.getByRole("button", { name: "Clear" }), "Enter", "desktop_clear_deep_links", {}],
    ];
    for (const [title, control, key, command, args] of cases) {
      await showPage(pages.find((entry) => entry.title === title));
      await control().focus();
      await page.evaluate(() => window.__shellCalls.splice(0));
      await page.keyboard.press(key);
      await page.waitForFunction((name) => window.__shellCalls.some((call) => call.command === name), command);
      const call = await page.evaluate((name) => window.__shellCalls.find((entry) => entry.command === name), command);
      assert.deepEqual(call.args, args, `${key} on ${title}`);
      // The answer may mark the control busy and then free again; focus stays through both.
      await page.waitForFunction(() => !document.querySelector("[aria-disabled=true]"));
      assert.equal(await control().evaluate((element) => element === document.activeElement), true, `${key} on ${title} lost focus`);
    }
    await page.locator(".topbar h1", { hasText: "Links" }).waitFor();
    await page.locator(".empty-state").waitFor();

    // Links follow Enter, as links do everywhere, and the new page's heading takes focus.
    await page.getByRole("link", { name: "Activity" }).focus();
    await page.keyboard.press("Enter");
    await page.locator(".topbar h1", { hasText: "Activity" }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Activity");
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), "H1");
  });

  it("stops every transition, lift and spin when less motion is asked for", async () => {
    await showPage(pages.find((entry) => entry.title === "Settings"));
    const motion = () =>
      page.evaluate(() => {
        const spinner = document.createElement("span");
        spinner.className = "spin";
        document.body.append(spinner);
        const transition = (selector) => getComputedStyle(document.querySelector(selector)).transitionDuration;
        const seen = {
          navigation: transition(".nav-item"),
          button: transition(".primary-button"),
          chip: transition(".option-chip"),
          knob: transition(".toggle-knob"),
          hoveredLink: getComputedStyle(document.querySelector(".nav-item:hover")).transform,
          spinner: getComputedStyle(spinner).animationName,
        };
        spinner.remove();
        return seen;
      });
    await page.getByRole("link", { name: "Launch" }).hover();

    const full = await motion();
    assert.notEqual(full.navigation, "0s");
    assert.notEqual(full.hoveredLink, "none");
    assert.equal(full.spinner, "spin");

    await page.emulateMedia({ reducedMotion: "reduce" });
    try {
      assert.deepEqual(await motion(), {
        navigation: "0s", button: "0s", chip: "0s", knob: "0s", hoveredLink: "none", spinner: "none",
      });
    } finally {
      await page.emulateMedia({ reducedMotion: null });
      await page.mouse.move(0, 0);
    }
  });

  // 200 % zoom halves the CSS viewport and doubles the device pixels: the window's minimum size of
  // 1080 x 720 (config/korvanta.json) then lays the page out in 540 x 360 CSS pixels.
  /** The elements that reach past the viewport's right edge, and whether the document scrolls sideways. */
  const overflow = () =>
    page.evaluate(() => {
      const beyond = [...document.querySelectorAll("body *")]
        .filter((element) => !element.closest(".visually-hidden") && element.getBoundingClientRect().right > innerWidth + 0.5)
        .map((element) => `${element.tagName.toLowerCase()}.${[...element.classList].join(".")}`);
      return { scrollsSideways: document.documentElement.scrollWidth > document.documentElement.clientWidth, beyond };
    });

  for (const [stateName, changes] of states) {
    it(`needs no sideways scrolling, and axe finds nothing, at 200 % zoom in the minimum window on any page with ${stateName}`, async () => {
      await pushState(changes);
      const screen = await page.context().newCDPSession(page);
      await screen.send("Emulation.setDeviceMetricsOverride", { width: 540, height: 360, deviceScaleFactor: 2, mobile: false });
      try {
        const found = {};
        for (const entry of pages) {
          await showPage(entry);
          assert.deepEqual(await page.evaluate(() => [innerWidth, devicePixelRatio]), [540, 2]);
          const seen = { ...(await overflow()), axe: await axeViolations() };
          if (seen.scrollsSideways || seen.beyond.length || seen.axe.length) found[entry.title] = seen;
          if (changes === busyState && entry.title === "Links") {
            await page.locator(".deep-link-raw").nth(3).scrollIntoViewIfNeeded();
            // Playwright's own screenshot would put its viewport back; the protocol's keeps the zoom.
            const { data } = await screen.send("Page.captureScreenshot", { format: "png" });
            writeFileSync(join(artifacts, "links-200-percent-1080x720.png"), Buffer.from(data, "base64"));
          }
        }
        assert.deepEqual(found, {});
      } finally {
        await screen.send("Emulation.clearDeviceMetricsOverride");
        await screen.detach();
      }
    });
  }

  it("met no script error and asked for nothing outside the page", () => {
    assert.deepEqual(problems, []);
  });
});
