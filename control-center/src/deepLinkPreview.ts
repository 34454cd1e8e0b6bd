/**
 * The page's own copy of the shell's route rules, used only to preview queued deep links.
 * Where a link really goes is the shell's decision; the known differences are: other schemes get
 * no preview here, the rest of the query is re-encoded here (the shell writes it back decoded),
 * a link with a query but neither host nor path shows "/?query" here (the shell opens "/dashboard"),
 * and an opaque path ("korvanta:x/y") is read here as a path (the shell opens "/dashboard").
 */
import { DEFAULT_REMOTE_ROUTE, DESKTOP_ROUTE_PREFIX, OVERVIEW_ROUTE, isKnownDesktopRoute } from "./routes";

// Characters with the Unicode White_Space property; String.prototype.trim uses a different set.
const WHITE_SPACE = "\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
const TRIM_PATTERN = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, "g");

export function trimWhiteSpace(text: string): string {
  return text.replace(TRIM_PATTERN, "");
}

export function normalizeRemoteRoute(route: string | null | undefined): string {
  if (route == null) return DEFAULT_REMOTE_ROUTE;
  const trimmed = trimWhiteSpace(route);
  if (trimmed === "" || !trimmed.startsWith("/") || trimmed === "/" || trimmed.startsWith(DESKTOP_ROUTE_PREFIX)) {
    return DEFAULT_REMOTE_ROUTE;
  }
  return trimmed;
}

export function normalizeDesktopRoute(route: string | null | undefined, fallback: string): string {
  const trimmed = trimWhiteSpace(route ?? fallback);
  return isKnownDesktopRoute(trimmed) ? trimmed : fallback;
}

export type DeepLinkPreview = { kind: "desktop"; route: string } | { kind: "remote"; route: string };

export function previewDeepLink(raw: string): DeepLinkPreview | null {
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return null;
  }
  if (url.protocol !== "korvanta:") return null;

  const params = new URLSearchParams(url.search);
  const explicitRoute = params.get("route");
  params.delete("route");
  const restQuery = params.toString();

  let candidate: string;
  if (explicitRoute !== null) {
    candidate = explicitRoute;
  } else {
    const segments = [url.hostname, ...url.pathname.split("/")].filter((segment) => segment !== "");
    candidate = `/${segments.join("/")}`;
  }
  if (restQuery !== "" && !candidate.startsWith(DESKTOP_ROUTE_PREFIX) && !candidate.includes("?")) {
    candidate = `${candidate}?${restQuery}`;
  }
  return candidate.startsWith(DESKTOP_ROUTE_PREFIX)
    ? { kind: "desktop", route: normalizeDesktopRoute(candidate, OVERVIEW_ROUTE) }
    : { kind: "remote", route: normalizeRemoteRoute(candidate) };
}
