import type { DesktopRuntimeState } from "./types";

/** A `createdAt` in seconds as a local date and time in the platform's default format. */
export function formatTimestamp(createdAtSeconds: number): string {
  return new Date(createdAtSeconds * 1000).toLocaleString();
}

/** The texts of the status chips that follow the shell's counters and connections; the live region announces them too. */
export function statusChipTexts(state: DesktopRuntimeState) {
  return {
    unread: `Unread ${state.unreadCount}`,
    critical: `Critical ${state.criticalAlertCount}`,
    tray: state.trayConnected ? "Tray Ready" : "Tray Offline",
    network: state.isOnline ? "Online" : "Offline",
  };
}

/**
 * What the footer says of the tray. Without a tray host nothing shows the icon, so a close while hiding to the
 * tray minimises the window instead.
 */
export function trayStatusText(state: DesktopRuntimeState): string {
  if (state.trayConnected) return "Tray connected";
  return state.hideToTray ? "No tray on this desktop: closing minimises" : "Tray disconnected";
}
