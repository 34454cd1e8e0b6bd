/** One notification mirrored from the hosted application. */
export interface DesktopNotificationSummary {
  id: string;
  title: string;
  body: string;
  actionUrl: string;
  /** Whole seconds since the Unix epoch. */
  createdAt: number;
  read: boolean;
  type: string;
  priority: number;
}

/** Everything the shell tells its pages; the page never edits it locally. */
export interface DesktopRuntimeState {
  isNativeDesktop: boolean;
  isStandalonePwa: boolean;
  canInstall: boolean;
  isInstalled: boolean;
  isOnline: boolean;
  notificationsEnabled: boolean;
  trayConnected: boolean;
  autostartEnabled: boolean;
  updateAvailable: boolean;
  currentDesktopRoute: string;
  lastRemoteRoute: string;
  unreadCount: number;
  criticalAlertCount: number;
  hideToTray: boolean;
  defaultDesktopRoute: string;
  updaterChannel: string;
  currentVersion: string | null;
  updateVersion: string | null;
  /** Set when the system's package manager brings new versions: from where. */
  updateSource?: string | null;
  remoteOrigin: string;
  devOrigin: string;
  authRequired: boolean;
  pendingDeepLinks: string[];
  recentNotifications: DesktopNotificationSummary[];
}

/** A partial preferences change; absent keys leave the shell's value alone. */
export interface DesktopPreferencesUpdate {
  launchOnLogin?: boolean;
  hideToTray?: boolean;
  notificationsEnabled?: boolean;
  defaultDesktopRoute?: string;
  updaterChannel?: string;
  currentDesktopRoute?: string;
}
