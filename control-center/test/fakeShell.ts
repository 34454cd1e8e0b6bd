import type { DesktopBridge } from "../src/bridge";
import { normalizeDesktopRoute, normalizeRemoteRoute } from "../src/deepLinkPreview";
import type { DesktopPreferencesUpdate, DesktopRuntimeState } from "../src/types";

export function makeState(overrides: Partial<DesktopRuntimeState> = {}): DesktopRuntimeState {
  return {
    isNativeDesktop: true,
    isStandalonePwa: false,
    canInstall: false,
    isInstalled: true,
    isOnline: true,
    notificationsEnabled: true,
    trayConnected: true,
    autostartEnabled: false,
    updateAvailable: false,
    currentDesktopRoute: "/desktop",
    lastRemoteRoute: "/dashboard",
    unreadCount: 0,
    criticalAlertCount: 0,
    hideToTray: true,
    defaultDesktopRoute: "/desktop",
    updaterChannel: "stable",
    currentVersion: "1.4.0",
    updateVersion: null,
    remoteOrigin: "https://app.korvanta.cloud",
    devOrigin: "http://localhost:3000",
    authRequired: false,
    pendingDeepLinks: [],
    recentNotifications: [],
    ...overrides,
  };
}

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

interface Gate {
  release(): void;
  fail(message: string): void;
}

/**
 * A stand-in for the native shell behind the bridge: it records every call, keeps a state that the
 * commands change the way the shell does, broadcasts that state to listeners, and lets a test make
 * the next call of a command fail or wait until the test lets it go.
 */
export class FakeShell implements DesktopBridge {
  state: DesktopRuntimeState;
  readonly calls: Call[] = [];
  readonly listeners = new Set<(payload: DesktopRuntimeState) => void>();
  hideCount = 0;
  /** Calls and subscriptions that have not answered yet. */
  pending = 0;
  unlistenCount = 0;
  /** The version the next update check finds; null means no update. */
  offeredVersion: string | null = null;
  /** When true, turning launch at login on or off is refused the way a failing service would. */
  refuseLaunchOnLogin = false;
  private readonly failures = new Map<string, string[]>();
  private readonly gates = new Map<string, Array<(gate: Gate) => void>>();
  private listenGate: Promise<void> | null = null;

  constructor(overrides: Partial<DesktopRuntimeState> = {}) {
    this.state = makeState(overrides);
  }

  /** Makes the next call of `command` reject with `message`. */
  failNext(command: string, message = `${command} failed`): void {
    const queue = this.failures.get(command) ?? [];
    queue.push(message);
    this.failures.set(command, queue);
  }

  /** Makes the next call of `command` wait; the returned gate lets it answer or fail. */
  holdNext(command: string): Promise<Gate> {
    return new Promise((resolve) => {
      const queue = this.gates.get(command) ?? [];
      queue.push(resolve);
      this.gates.set(command, queue);
    });
  }

  /** Holds every subscription's set-up until the returned function is called. */
  holdListen(): () => void {
    let open = () => {};
    this.listenGate = new Promise((resolve) => (open = resolve));
    return () => {
      this.listenGate = null;
      open();
    };
  }

  commandsCalled(): string[] {
    return this.calls.map((call) => call.command);
  }

  callsOf(command: string): Call[] {
    return this.calls.filter((call) => call.command === command);
  }

  /** Changes the shell's state from outside (tray, hosted app, deep link) and broadcasts it. */
  push(changes: Partial<DesktopRuntimeState>): void {
    this.state = { ...this.state, ...changes };
    this.broadcast();
  }

  broadcast(): void {
    for (const listener of [...this.listeners]) listener(structuredClone(this.state));
  }

  async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ command, args: structuredClone(args) });
    this.pending += 1;
    try {
      return await this.answer<T>(command, args);
    } finally {
      this.pending -= 1;
    }
  }

  private async answer<T>(command: string, args: Record<string, unknown>): Promise<T> {
    await new Promise((resolve) => setTimeout(resolve, 0));
    const gateWaiters = this.gates.get(command);
    if (gateWaiters?.length) {
      const open = gateWaiters.shift()!;
      await new Promise<void>((resolve, reject) =>
        open({ release: () => resolve(), fail: (message) => reject(new Error(message)) }),
      );
    }
    const failure = this.failures.get(command)?.shift();
    if (failure !== undefined) throw new Error(failure);
    return this.handle(command, args) as T;
  }

  async listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
    if (event !== "korvanta://state-changed") throw new Error(`unexpected event ${event}`);
    this.pending += 1;
    try {
      if (this.listenGate) await this.listenGate;
    } finally {
      this.pending -= 1;
    }
    const listener = handler as unknown as (payload: DesktopRuntimeState) => void;
    this.listeners.add(listener);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      this.unlistenCount += 1;
      this.listeners.delete(listener);
    };
  }

  async hideWindow(): Promise<void> {
    this.hideCount += 1;
  }

  private applied(): DesktopRuntimeState {
    this.broadcast();
    return structuredClone(this.state);
  }

  private handle(command: string, args: Record<string, unknown>): unknown {
    const state = this.state;
    switch (command) {
      case "desktop_get_state":
        return structuredClone(state);
      case "desktop_update_preferences": {
        const updates = args.updates as DesktopPreferencesUpdate;
        if (updates.launchOnLogin != null) {
          if (this.refuseLaunchOnLogin) throw new Error("launch at login is not available");
          state.autostartEnabled = updates.launchOnLogin;
        }
        if (updates.hideToTray != null) state.hideToTray = updates.hideToTray;
        if (updates.notificationsEnabled != null) state.notificationsEnabled = updates.notificationsEnabled;
        if (updates.defaultDesktopRoute != null) {
          state.defaultDesktopRoute = normalizeDesktopRoute(updates.defaultDesktopRoute, "/desktop");
        }
        if (updates.currentDesktopRoute != null) {
          state.currentDesktopRoute = normalizeDesktopRoute(updates.currentDesktopRoute, state.defaultDesktopRoute);
        }
        if (updates.updaterChannel != null) state.updaterChannel = updates.updaterChannel === "beta" ? "beta" : "stable";
        return this.applied();
      }
      case "desktop_show_control_center":
        state.currentDesktopRoute = normalizeDesktopRoute(args.route as string | null, state.defaultDesktopRoute);
        this.broadcast();
        return null;
      case "desktop_open_main_window":
        state.lastRemoteRoute = normalizeRemoteRoute(args.route as string | null);
        this.broadcast();
        return null;
      case "desktop_check_for_updates":
        state.updateAvailable = this.offeredVersion !== null;
        state.updateVersion = this.offeredVersion;
        return this.applied();
      case "desktop_install_update":
        state.updateAvailable = false;
        state.updateVersion = null;
        return this.applied();
      case "desktop_open_external_url":
        return null;
      case "desktop_clear_deep_links":
        state.pendingDeepLinks = [];
        return this.applied();
      default:
        throw new Error(`command ${command} not found`);
    }
  }
}
