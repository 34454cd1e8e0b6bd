import { describe, expect, it } from "vitest";
import { normalizeDesktopRoute, normalizeRemoteRoute, previewDeepLink } from "../src/deepLinkPreview";

describe("deep-link preview", () => {
  // [raw link, expected preview]; null means "no preview".
  const cases: Array<[string, ReturnType<typeof previewDeepLink>]> = [
    ["korvanta://dashboard/instances", { kind: "remote", route: "/dashboard/instances" }],
    ["korvanta://dashboard/billing?tab=invoices&page=2", { kind: "remote", route: "/dashboard/billing?tab=invoices&page=2" }],
    ["korvanta://open?route=/dashboard/marketplace&ref=mail", { kind: "remote", route: "/dashboard/marketplace?ref=mail" }],
    ["korvanta://open?route=%2Fdashboard%2Fx%3Fy%3D1&z=2", { kind: "remote", route: "/dashboard/x?y=1" }],
    ["korvanta:///dashboard//instances/", { kind: "remote", route: "/dashboard/instances" }],
    ["korvanta://login", { kind: "remote", route: "/login" }],
    ["KORVANTA://login", { kind: "remote", route: "/login" }],
    ["korvanta://desktop/settings", { kind: "desktop", route: "/desktop/settings" }],
    ["korvanta://desktop/settings?tab=x", { kind: "desktop", route: "/desktop/settings" }],
    ["korvanta://open?route=/desktop/links", { kind: "desktop", route: "/desktop/links" }],
    ["korvanta://desktop/other", { kind: "desktop", route: "/desktop" }],
    ["korvanta://desktopx", { kind: "desktop", route: "/desktop" }],
    ["korvanta://", { kind: "remote", route: "/dashboard" }],
    ["korvanta://x?route=", { kind: "remote", route: "/dashboard" }],
    ["korvanta://x?route=dashboard", { kind: "remote", route: "/dashboard" }],
    ["korvanta://x?route=+/desktop/links", { kind: "remote", route: "/dashboard" }],
    // Two "route" pairs: the first wins and both leave the rest query.
    ["korvanta://x?route=/a&route=/b&k=v", { kind: "remote", route: "/a?k=v" }],
    // Only a "route" pair: no "?" is appended.
    ["korvanta://x?route=/a", { kind: "remote", route: "/a" }],
    // Where the preview differs from the shell: the rest query is re-encoded, not written back decoded ...
    ["korvanta://notes?q=a%26b", { kind: "remote", route: "/notes?q=a%26b" }],
    ["korvanta://notes?flag", { kind: "remote", route: "/notes?flag=" }],
    ["korvanta://notes?q=a+b", { kind: "remote", route: "/notes?q=a+b" }],
    // ... a query with neither host nor path keeps "/" and the query (the shell opens "/dashboard") ...
    ["korvanta://?a=1", { kind: "remote", route: "/?a=1" }],
    // ... an opaque path is read as a path (the shell opens "/dashboard") ...
    ["korvanta:dashboard/instances", { kind: "remote", route: "/dashboard/instances" }],
    // ... and another scheme or an unparsable text has no preview at all.
    ["https://app.korvanta.cloud/dashboard", null],
    ["mailto:ops@korvanta.cloud", null],
    ["korvanta://exa mple/x", null],
    ["not a link", null],
    ["", null],
  ];

  it.each(cases)("%s", (raw, expected) => {
    expect(previewDeepLink(raw)).toEqual(expected);
  });
});

describe("route rules used by the preview", () => {
  it.each([
    [null, "/dashboard"],
    ["", "/dashboard"],
    [" \u00a0\u3000", "/dashboard"],
    ["/", "/dashboard"],
    ["dashboard", "/dashboard"],
    ["/desktop", "/dashboard"],
    ["/desktopx", "/dashboard"],
    ["\u0085 /dashboard/instances\t", "/dashboard/instances"],
    ["//x", "//x"],
    ["/x?y#z", "/x?y#z"],
    // U+FEFF is not white space, so it is not trimmed and the route does not begin with "/".
    ["\ufeff/x", "/dashboard"],
  ])("remote route %j becomes %j", (route, expected) => {
    expect(normalizeRemoteRoute(route)).toBe(expected);
  });

  it.each([
    [" /desktop/links ", "/desktop", "/desktop/links"],
    ["/desktop/", "/desktop", "/desktop"],
    ["/desktop/settings?x=1", "/desktop", "/desktop"],
    ["/Desktop", "/desktop", "/desktop"],
    [null, "/desktop/launch", "/desktop/launch"],
    [null, "/elsewhere", "/elsewhere"],
  ])("desktop route %j with fallback %j becomes %j", (route, fallback, expected) => {
    expect(normalizeDesktopRoute(route, fallback)).toBe(expected);
  });
});
