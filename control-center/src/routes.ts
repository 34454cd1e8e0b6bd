import { BellRing, LayoutDashboard, Link2, Rocket, Settings, type LucideIcon } from "lucide-react";

export interface DesktopRouteEntry {
  route: string;
  /** The page's name: its navigation entry, its heading and its default-route option. */
  title: string;
  /** What the default-route option says about the page. */
  description: string;
  icon: LucideIcon;
}

/**
 * The Control Center's pages, in navigation and shortcut order (Command or Control with 1 to 5). The
 * first is the Overview, the page for any other route. The component that draws each is in
 * pageComponents.ts, since the pages read this module.
 */
export const DESKTOP_ROUTES = [
  {
    route: "/desktop",
    title: "Overview",
    description: "Startup health and tray posture.",
    icon: LayoutDashboard,
  },
  {
    route: "/desktop/activity",
    title: "Activity",
    description: "Notification and alert stream.",
    icon: BellRing,
  },
  {
    route: "/desktop/launch",
    title: "Launch",
    description: "Recent work and shared-app handoff.",
    icon: Rocket,
  },
  {
    route: "/desktop/settings",
    title: "Settings",
    description: "Native preferences and updater state.",
    icon: Settings,
  },
  {
    route: "/desktop/links",
    title: "Links",
    description: "Deep-link intake and route debugging.",
    icon: Link2,
  },
] as const satisfies readonly DesktopRouteEntry[];

export type DesktopRoute = (typeof DESKTOP_ROUTES)[number]["route"];

/** Routes beginning with this belong to the Control Center, the rest to the hosted application. */
export const DESKTOP_ROUTE_PREFIX = "/desktop";
export const OVERVIEW_ROUTE = "/desktop";
export const SETTINGS_ROUTE = "/desktop/settings";
export const DEFAULT_REMOTE_ROUTE = "/dashboard";
export const DOCS_URL = "https://docs.korvanta.cloud";

export function isKnownDesktopRoute(route: string): route is DesktopRoute {
  return DESKTOP_ROUTES.some((entry) => entry.route === route);
}

/** The page of a route: the exact route's, or the Overview for anything else. */
export function desktopRouteEntry(route: string): (typeof DESKTOP_ROUTES)[number] {
  return DESKTOP_ROUTES.find((entry) => entry.route === route) ?? DESKTOP_ROUTES[0];
}

/** A navigation entry is marked on its own route and on every route that continues it with "/". */
export function isNavEntryActive(pathname: string, route: string): boolean {
  return pathname === route || pathname.startsWith(`${route}/`);
}

/** The remote route that "Open Main App" and "Open Shared App" reopen. */
export function remoteRouteOrDefault(route: string): string {
  return route === "" ? DEFAULT_REMOTE_ROUTE : route;
}
