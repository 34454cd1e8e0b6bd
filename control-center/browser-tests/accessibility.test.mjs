// Accessibility of the built page in Chromium: axe-core on every page in two states.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { after, before, describe, it } from "node:test";
import { openControlCenter } from "./harness.mjs";

const axeSource = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

const pages = [
  { route: "/desktop", title: "Overview", shortcut: "Control+1" },
  { route: "/desktop/activity", title: "Activity", shortcut: "Control+2" },
  { route: "/desktop/launch", title: "Launch", shortcut: "Control+3" },
  { route: "/desktop/settings", title: "Settings", shortcut: "Control+4" },
  { route: "/desktop/links", title: "Links", shortcut: "Control+5" },
];

/** A queue as a busy session leaves it: many links, some long enough to need wrapping. */
const longDeepLinks = Array.from({ length: 40 }, (_, index) =>
  index % 4 === 3
    ? `korvanta://dashboard/instances/gpu-a100-${index}/metrics?range=30d&series=${"utilisation-".repeat(8)}${index}`
    : index % 4 === 2
      ? `mailto:ops-${index}@example.com`
      : `korvanta://open?route=/desktop/${["activity", "launch", "settings", "links"][index % 4]}&n=${index}`,
);
const busyState = { pendingDeepLinks: longDeepLinks, updateAvailable: true, updateVersion: "1.5.0" };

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

  const showPage = async ({ title, shortcut }) => {
    await page.keyboard.press(shortcut);
    await page.locator(".topbar h1", { hasText: title }).waitFor();
  };

  /** Runs axe on the whole document and returns its violations as "rule (impact): targets" lines. */
  const axeViolations = async () => {
    if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ path: axeSource });
    const violations = await page.evaluate(async () => {
      const result = await window.axe.run(document);
      return result.violations.map((violation) => ({
        rule: violation.id,
        impact: violation.impact,
        help: violation.help,
        targets: violation.nodes.map((node) => node.target.join(" ")),
      }));
    });
    return violations.map((violation) => `${violation.rule} (${violation.impact}, ${violation.help}): ${violation.targets.join(", ")}`);
  };

  for (const [stateName, changes] of [
    ["loaded", null],
    ["a long deep-link queue and an update available", busyState],
  ]) {
    it(`axe finds no violation on any page with ${stateName}`, async () => {
      if (changes) await page.evaluate((next) => window.__shellPush(next), changes);
      const found = {};
      for (const entry of pages) {
        await showPage(entry);
        const violations = await axeViolations();
        if (violations.length) found[entry.title] = violations;
      }
      assert.deepEqual(found, {});
    });
  }

  it("met no script error and asked for nothing outside the page", () => {
    assert.deepEqual(problems, []);
  });
});
