import { createContext, useContext } from "react";
import type { DesktopPreferencesUpdate, DesktopRuntimeState } from "./types";

export const STATE_CHANGED_EVENT = "korvanta://state-changed";

/**
 * The only way the page reaches the shell. The real one wraps the object that the shell injects
 * as `window.korvantaDesktop`; tests hand a fake one to the root component.
 */
export interface DesktopBridge {
  /** Resolves with the command's JSON result, or rejects with the shell's one error string. */
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Resolves, once the subscription exists, with the function that ends it. */
  listen<T>(event: string, handler: (payload: T) => void): Promise<() => void>;
  /** Hides the window that shows this page. */
  hideWindow(): Promise<void>;
}

interface InjectedBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: unknown) => void): Promise<() => void>;
  window: { hide(): Promise<void> };
}

declare global {
  interface Window {
    korvantaDesktop?: InjectedBridge;
  }
}

function injected(): InjectedBridge {
  const bridge = window.korvantaDesktop;
  if (!bridge) throw new Error("the desktop bridge is not available");
  return bridge;
}

/** The shell hands event handlers `{event, payload}`; the page only wants the payload. */
function payloadOf(event: unknown): unknown {
  if (event !== null && typeof event === "object" && "payload" in event) {
    return (event as { payload: unknown }).payload;
  }
  return event;
}

/** The bridge over `window.korvantaDesktop`, looked up at each call so a late injection still works. */
export const injectedBridge: DesktopBridge = {
  invoke<T>(command: string, args: Record<string, unknown> = {}) {
    return Promise.resolve()
      .then(() => injected().invoke(command, args))
      .then((result) => result as T);
  },
  listen<T>(event: string, handler: (payload: T) => void) {
    return Promise.resolve().then(() => injected().listen(event, (raw) => handler(payloadOf(raw) as T)));
  },
  hideWindow() {
    return Promise.resolve().then(() => injected().window.hide());
  },
};

export const BridgeContext = createContext<DesktopBridge>(injectedBridge);

export function useBridge(): DesktopBridge {
  return useContext(BridgeContext);
}

/** The shell's commands as the page uses them, one typed function each. */
export function desktopCommands(bridge: DesktopBridge) {
  return {
    getState: () => bridge.invoke<DesktopRuntimeState>("desktop_get_state", {}),
    updatePreferences: (updates: DesktopPreferencesUpdate) =>
      bridge.invoke<DesktopRuntimeState>("desktop_update_preferences", { updates }),
    showControlCenter: (route: string) => bridge.invoke<null>("desktop_show_control_center", { route }),
    openMainWindow: (route: string) => bridge.invoke<null>("desktop_open_main_window", { route }),
    checkForUpdates: () => bridge.invoke<DesktopRuntimeState>("desktop_check_for_updates", {}),
    installUpdate: () => bridge.invoke<DesktopRuntimeState>("desktop_install_update", {}),
    openExternalUrl: (url: string) => bridge.invoke<null>("desktop_open_external_url", { url }),
    clearDeepLinks: () => bridge.invoke<DesktopRuntimeState>("desktop_clear_deep_links", {}),
    onStateChanged: (handler: (state: DesktopRuntimeState) => void) =>
      bridge.listen<DesktopRuntimeState>(STATE_CHANGED_EVENT, handler),
    hideWindow: () => bridge.hideWindow(),
  };
}

export type DesktopCommands = ReturnType<typeof desktopCommands>;
