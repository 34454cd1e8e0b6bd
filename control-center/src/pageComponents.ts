import type { ComponentType } from "react";
import { ActivityPage } from "./pages/ActivityPage";
import { LaunchPage } from "./pages/LaunchPage";
import { LinksPage } from "./pages/LinksPage";
import { OverviewPage } from "./pages/OverviewPage";
import { SettingsPage } from "./pages/SettingsPage";
import type { PageProps } from "./pages/types";
import type { DesktopRoute } from "./routes";

/** The component that draws each Control Center page. The type asks for every route of routes.ts, and only those. */
export const PAGE_COMPONENTS: Record<DesktopRoute, ComponentType<PageProps>> = {
  "/desktop": OverviewPage,
  "/desktop/activity": ActivityPage,
  "/desktop/launch": LaunchPage,
  "/desktop/settings": SettingsPage,
  "/desktop/links": LinksPage,
};
