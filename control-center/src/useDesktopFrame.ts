import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { desktopCommands, useBridge } from "./bridge";
import { paceStates } from "./pacedStates";
import { DESKTOP_ROUTES, SETTINGS_ROUTE, isKnownDesktopRoute } from "./routes";
import type { DesktopPreferencesUpdate, DesktopRuntimeState } from "./types";

export interface FrameActions {
  updatePreferences(updates: DesktopPreferencesUpdate): Promise<void>;
  openRemoteRoute(route: string): Promise<void>;
  openDesktopRoute(route: string): Promise<void>;
  checkForUpdates(): Promise<void>;
  installUpdate(): Promise<void>;
  clearDeepLinks(): Promise<void>;
  /** Fire-and-forget, as the navigation links, the shortcuts and the Docs button use the shell. */
  showControlCenterQuietly(route: string): void;
  openDocsQuietly(url: string): void;
}

export interface FrameFlags {
  checkingUpdates: boolean;
  savingPreference: boolean;
  clearingDeepLinks: boolean;
}

export interface DesktopFrame {
  state: DesktopRuntimeState | null;
  loading: boolean;
  errorMessage: string | null;
  flags: FrameFlags;
  actions: FrameActions;
  pathname: string;
  retryFirstLoad(): void;
}

const ignore = () => {};

/** Reads the shortcut's route: a digit from 1 to 5 (number row or keypad), or "," for Settings. */
function shortcutRoute(key: string): string | null {
  if (key === ",") return SETTINGS_ROUTE;
  if (!/^[0-9]$/.test(key)) return null;
  return DESKTOP_ROUTES[Number.parseInt(key, 10) - 1]?.route ?? null;
}

/**
 * The frame's state and behaviour: the state load and subscription that follow the shell's route,
 * the route report back to the shell, the keyboard shortcuts and the actions the pages run.
 */
export function useDesktopFrame(): DesktopFrame {
  const bridge = useBridge();
  const commands = useMemo(() => desktopCommands(bridge), [bridge]);
  const { pathname } = useLocation();
  const navigate = useNavigate();
  // navigate changes identity with the route; the effects below must not re-run for that.
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  const replaceRoute = useCallback((route: string) => navigateRef.current(route, { replace: true }), []);

  const [state, setState] = useState<DesktopRuntimeState | null>(null);
  const [loading, setLoading] = useState(true);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [checkingUpdates, setCheckingUpdates] = useState(false);
  // A count, so the switches stay disabled until every running change has ended.
  const [preferenceChangesRunning, setPreferenceChangesRunning] = useState(0);
  const [clearingDeepLinks, setClearingDeepLinks] = useState(false);
  const [loadAttempt, setLoadAttempt] = useState(0);

  const reportFailure = useCallback((consoleText: string, message: string, error: unknown) => {
    console.error(consoleText, error);
    setErrorMessage(message);
  }, []);

  // Load the state, follow the shell's route and subscribe; repeated after every route change.
  useEffect(() => {
    const routeOfThisRun = pathname;
    let released = false;
    let unlisten: (() => void) | null = null;
    const broadcasts = paceStates(setState);

    const run = async () => {
      try {
        const loaded = await commands.getState();
        // A newer run owns the page now; its own load answers for the shell.
        if (released) return;
        setState(loaded);
        replaceRoute(loaded.currentDesktopRoute);
        const stopListening = await commands.onStateChanged((next) => {
          if (released) return;
          broadcasts.offer(next);
          if (routeOfThisRun !== next.currentDesktopRoute) replaceRoute(next.currentDesktopRoute);
        });
        // A release asked for while the subscription was being set up takes effect now.
        if (released) stopListening();
        else unlisten = stopListening;
      } catch (error) {
        console.error("Failed to load desktop state", error);
        setErrorMessage("Failed to load native desktop state.");
      } finally {
        setLoading(false);
      }
    };
    void run();

    return () => {
      released = true;
      broadcasts.cancel();
      unlisten?.();
      unlisten = null;
    };
  }, [pathname, commands, replaceRoute, loadAttempt]);

  // Report the page's own route to the shell when it differs from the shell's.
  useEffect(() => {
    if (!state || !isKnownDesktopRoute(pathname) || pathname === state.currentDesktopRoute) return;
    let stillCurrent = true;
    commands.updatePreferences({ currentDesktopRoute: pathname }).then(
      (next) => {
        if (stillCurrent) setState(next);
      },
      (error) => {
        console.error("Failed to sync current desktop route", error);
        if (stillCurrent) setErrorMessage("Failed to sync the current control center route.");
      },
    );
    return () => {
      stillCurrent = false;
    };
  }, [state, pathname, commands]);

  // Command or Control with 1-5, "," or "w", for as long as the page lives.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!event.metaKey && !event.ctrlKey) return;
      if (event.key === "w" || event.key === "W") {
        event.preventDefault();
        commands.hideWindow().catch(ignore);
        return;
      }
      const route = shortcutRoute(event.key);
      if (!route) return;
      event.preventDefault();
      replaceRoute(route);
      commands.showControlCenter(route).catch(ignore);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [commands, replaceRoute]);

  const actions = useMemo<FrameActions>(
    () => ({
      async updatePreferences(updates) {
        setPreferenceChangesRunning((count) => count + 1);
        try {
          setState(await commands.updatePreferences(updates));
        } catch (error) {
          reportFailure("Failed to update desktop preferences", "Failed to update desktop preferences.", error);
        } finally {
          setPreferenceChangesRunning((count) => count - 1);
        }
      },
      async openRemoteRoute(route) {
        try {
          await commands.openMainWindow(route);
        } catch (error) {
          reportFailure("Failed to open remote app window", "Failed to open the shared app window.", error);
        }
      },
      async openDesktopRoute(route) {
        try {
          await commands.showControlCenter(route);
          replaceRoute(route);
        } catch (error) {
          reportFailure("Failed to open control center route", "Failed to open the control center route.", error);
        }
      },
      async checkForUpdates() {
        setCheckingUpdates(true);
        try {
          setState(await commands.checkForUpdates());
        } catch (error) {
          reportFailure("Failed to check for updates", "Failed to check for updates.", error);
        } finally {
          setCheckingUpdates(false);
        }
      },
      async installUpdate() {
        try {
          setState(await commands.installUpdate());
        } catch (error) {
          reportFailure("Failed to install update", "Failed to install the desktop update.", error);
        }
      },
      async clearDeepLinks() {
        setClearingDeepLinks(true);
        try {
          setState(await commands.clearDeepLinks());
        } catch (error) {
          reportFailure("Failed to clear deep links", "Failed to clear pending deep links.", error);
        } finally {
          setClearingDeepLinks(false);
        }
      },
      showControlCenterQuietly(route) {
        commands.showControlCenter(route).catch(ignore);
      },
      openDocsQuietly(url) {
        commands.openExternalUrl(url).catch(ignore);
      },
    }),
    [commands, replaceRoute, reportFailure],
  );

  const retryFirstLoad = useCallback(() => {
    setErrorMessage(null);
    setLoading(true);
    setLoadAttempt((attempt) => attempt + 1);
  }, []);

  return {
    state,
    loading,
    errorMessage,
    flags: { checkingUpdates, savingPreference: preferenceChangesRunning > 0, clearingDeepLinks },
    actions,
    pathname,
    retryFirstLoad,
  };
}
