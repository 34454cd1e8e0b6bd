import { BellRing, LayoutDashboard, Link2, Rocket, Settings, type LucideIcon } from "lucide-react";

export interface DesktopRouteEntry {
  route: string;
  label: string;
  icon: LucideIcon;
}

/** The Control Center's pages, in navigation and shortcut order (Command or Control with 1 to 5). */
export const DESKTOP_ROUTES: readonly DesktopRouteEntry[] = [
  { route: "/desktop", label: "Overview", icon: LayoutDashboard },
  { route: "/desktop/activity", label: "Activity", icon: BellRing },
  { route: "/desktop/launch", label: "Launch", icon: Rocket },
  { route: "/desktop/settings", label: "Settings", icon: Settings },
  { route: "/desktop/links", label: "Links", icon: Link2 },
];

export const SETTINGS_ROUTE = "/desktop/settings";
export const DEFAULT_REMOTE_ROUTE = "/dashboard";
export const DOCS_URL = "https://docs.korvanta.cloud";

export function isKnownDesktopRoute(route: string): boolean {
  return DESKTOP_ROUTES.some((entry) => entry.route === route);
}

/** The heading of the top bar: the label of the exact route, or "Overview" for anything else. */
export function routeLabel(route: string): string {
  return DESKTOP_ROUTES.find((entry) => entry.route === route)?.label ?? "Overview";
}

/** A navigation entry is marked on its own route and on every route that continues it with "/". */
export function isNavEntryActive(pathname: string, route: string): boolean {
  return pathname === route || pathname.startsWith(`${route}/`);
}

/** The remote route that "Open Main App" and "Open Shared App" reopen. */
export function remoteRouteOrDefault(route: string): string {
  return route === "" ? DEFAULT_REMOTE_ROUTE : route;
}
