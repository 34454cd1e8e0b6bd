import { BellRing, Cable, ExternalLink, PanelsTopLeft, Play, TriangleAlert } from "lucide-react";
import { BrowserRouter, Link } from "react-router";
import { BridgeContext, type DesktopBridge } from "./bridge";
import { Pill, Spinner } from "./components/building-blocks";
import { useHeadingFocusOnRouteChange, useStatusAnnouncement } from "./accessibility";
import { formatTimestamp, statusChipTexts, trayStatusText } from "./format";
import type { PageProps } from "./pages/types";
import { PAGE_COMPONENTS } from "./pageComponents";
import { DESKTOP_ROUTES, DOCS_URL, desktopRouteEntry, isNavEntryActive, remoteRouteOrDefault } from "./routes";
import type { DesktopRuntimeState } from "./types";
import { useDesktopFrame, type FrameActions } from "./useDesktopFrame";

/** The whole page: the bridge it talks through, path-based routing and the frame. */
export function ControlCenterApp({ bridge }: { bridge: DesktopBridge }) {
  return (
    <BridgeContext.Provider value={bridge}>
      {/* Without transitions a route change lands in the same render as the state that caused it. */}
      <BrowserRouter useTransitions={false}>
        <Frame />
      </BrowserRouter>
    </BridgeContext.Provider>
  );
}

function LoadingScreen({ failure, onRetry }: { failure: string | null; onRetry: () => void }) {
  return (
    <div className="loading-screen" role="status" aria-live="polite">
      {failure ? (
        <>
          <TriangleAlert size={20} aria-hidden="true" className="loading-warn" />
          <p>{failure}</p>
          <button type="button" className="secondary-button" onClick={onRetry}>
            Try Again
          </button>
        </>
      ) : (
        <>
          <Spinner size={20} />
          <p>Loading Control Center...</p>
        </>
      )}
    </div>
  );
}

function Sidebar({ state, pathname, actions }: { state: DesktopRuntimeState; pathname: string; actions: FrameActions }) {
  const chips = statusChipTexts(state);
  return (
    <aside className="sidebar">
      <div className="brand">
        <div className="brand-mark" aria-hidden="true">
          K
        </div>
        <div>
          <div className="eyebrow">Korvanta</div>
          <h2 className="brand-title">Control Center</h2>
        </div>
      </div>
      <nav className="nav-list" aria-label="Control Center pages">
        {DESKTOP_ROUTES.map(({ route, title, icon: Icon }) => (
          <Link
            key={route}
            to={route}
            className={isNavEntryActive(pathname, route) ? "nav-item nav-item-active" : "nav-item"}
            aria-current={pathname === route ? "page" : undefined}
            onClick={() => actions.showControlCenterQuietly(route)}
          >
            <Icon size={18} aria-hidden="true" />
            <span>{title}</span>
          </Link>
        ))}
      </nav>
      <div className="sidebar-footer">
        <Pill tone={state.isOnline ? "good" : "warn"}>{chips.network}</Pill>
        <Pill tone={state.trayConnected ? "good" : "warn"}>{chips.tray}</Pill>
      </div>
    </aside>
  );
}

function StatusBar({ state }: { state: DesktopRuntimeState }) {
  const chips = statusChipTexts(state);
  return (
    <div className="status-bar" role="group" aria-label="Desktop status">
      <Pill tone={state.notificationsEnabled ? "good" : "warn"}>
        {state.notificationsEnabled ? "Notifications On" : "Notifications Off"}
      </Pill>
      <Pill tone={state.unreadCount > 0 ? "warn" : "neutral"}>{chips.unread}</Pill>
      <Pill tone={state.criticalAlertCount > 0 ? "warn" : "neutral"}>{chips.critical}</Pill>
      <Pill tone="neutral">{`Last Route ${state.lastRemoteRoute}`}</Pill>
      {state.updateAvailable ? (
        <Pill tone="warn">{`Update ${state.updateVersion || "Ready"}`}</Pill>
      ) : (
        <Pill tone="good">Version Current</Pill>
      )}
    </div>
  );
}

function lastNotificationSync(state: DesktopRuntimeState): string {
  const newest = state.recentNotifications[0];
  if (!newest) return "never";
  return newest.createdAt === 0 ? "Waiting" : formatTimestamp(newest.createdAt);
}

function Footer({ state }: { state: DesktopRuntimeState }) {
  return (
    <footer className="footer">
      <span className="footer-item">
        <PanelsTopLeft size={16} aria-hidden="true" />
        {trayStatusText(state)}
      </span>
      <span className="footer-item">
        <Cable size={16} aria-hidden="true" />
        {`Remote origin ${state.remoteOrigin || "not configured"}`}
      </span>
      <span className="footer-item">
        <BellRing size={16} aria-hidden="true" />
        {`Last notification sync ${lastNotificationSync(state)}`}
      </span>
    </footer>
  );
}

/** Pages are chosen by exact route; anything else, "/desktop/" or "/Desktop/links" too, is the Overview. */
function CurrentPage({ pathname, ...props }: PageProps & { pathname: string }) {
  const Page = PAGE_COMPONENTS[desktopRouteEntry(pathname).route];
  return <Page {...props} />;
}

function Frame() {
  const { state, loading, errorMessage, flags, actions, pathname, retryFirstLoad } = useDesktopFrame();
  const heading = useHeadingFocusOnRouteChange(pathname);
  const announcement = useStatusAnnouncement(state);
  if (loading || !state) {
    return <LoadingScreen failure={loading ? null : errorMessage} onRetry={retryFirstLoad} />;
  }
  const pageProps: PageProps = { state, actions, flags };
  return (
    <div className="app-shell">
      <Sidebar state={state} pathname={pathname} actions={actions} />
      <main className="content">
        <header className="topbar" data-drag-region="">
          <div className="topbar-copy">
            <span className="eyebrow">Desktop Infrastructure Shell</span>
            <h1 className="topbar-title" ref={heading} tabIndex={-1}>
              {desktopRouteEntry(pathname).title}
            </h1>
          </div>
          <div className="topbar-actions">
            <button type="button" className="secondary-button" onClick={() => actions.openDocsQuietly(DOCS_URL)}>
              <ExternalLink size={16} aria-hidden="true" />
              Docs
            </button>
            <button
              type="button"
              className="primary-button"
              onClick={() => void actions.openRemoteRoute(remoteRouteOrDefault(state.lastRemoteRoute))}
            >
              <Play size={16} aria-hidden="true" />
              Open Shared App
            </button>
          </div>
        </header>
        <StatusBar state={state} />
        <div className="visually-hidden" role="status" aria-live="polite" aria-atomic="true">
          {announcement}
        </div>
        {errorMessage ? (
          <div className="error-banner" role="alert">
            <TriangleAlert size={16} aria-hidden="true" />
            <span>{errorMessage}</span>
          </div>
        ) : null}
        <CurrentPage pathname={pathname} {...pageProps} />
        <Footer state={state} />
      </main>
    </div>
  );
}
