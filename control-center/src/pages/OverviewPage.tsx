import { AppWindowMac, RefreshCw } from "lucide-react";
import { BusyIcon, PanelCard, QuickLink, unavailableWhile } from "../components/building-blocks";
import { remoteRouteOrDefault } from "../routes";
import type { PageProps } from "./types";

const QUICK_ACTIONS = [
  { title: "Marketplace", description: "Launch new infrastructure", route: "/dashboard/marketplace" },
  { title: "Instances", description: "Inspect active workloads", route: "/dashboard/instances" },
  { title: "Notifications", description: "Review the live event stream", route: "/dashboard/notifications" },
  { title: "Admin", description: "Open platform controls", route: "/dashboard/admin" },
];

function MetricCard({ label, value, line }: { label: string; value: string; line: string }) {
  return (
    <article className="metric-card" aria-label={label}>
      <span className="metric-label">{label}</span>
      <strong className="metric-value">{value}</strong>
      <span className="metric-line">{line}</span>
    </article>
  );
}

export function OverviewPage({ state, actions, flags }: PageProps) {
  const updaterValue = state.updateAvailable ? state.updateVersion || "Ready" : "Current";
  return (
    <div className="page-grid">
      <section className="hero-card">
        <div className="hero-copy">
          <span className="eyebrow">Native Desktop Infrastructure</span>
          <h2 className="hero-title">Korvanta Control Center</h2>
          <p className="hero-text">
            Tray orchestration, launch routing, update readiness, deep-link intake, and desktop notification state stay
            here while the main Korvanta product UI remains the shared hosted app.
          </p>
        </div>
        <div className="hero-actions">
          <button
            type="button"
            className="primary-button"
            onClick={() => void actions.openRemoteRoute(remoteRouteOrDefault(state.lastRemoteRoute))}
          >
            <AppWindowMac size={16} aria-hidden="true" />
            Open Main App
          </button>
          <button
            type="button"
            className="secondary-button"
            {...unavailableWhile(flags.checkingUpdates, () => void actions.checkForUpdates())}
          >
            <BusyIcon busy={flags.checkingUpdates} icon={RefreshCw} />
            Check Updates
          </button>
        </div>
      </section>

      <div className="metrics-grid">
        <MetricCard
          label="Tray"
          value={state.trayConnected ? "Connected" : "Disconnected"}
          line={`Hide-to-tray is ${state.hideToTray ? "enabled" : "disabled"}.`}
        />
        <MetricCard label="Unread" value={String(state.unreadCount)} line={`Critical alerts: ${state.criticalAlertCount}`} />
        <MetricCard label="Updater" value={updaterValue} line={`Channel: ${state.updaterChannel}`} />
        <MetricCard
          label="Network"
          value={state.isOnline ? "Online" : "Offline"}
          line={`Remote origin: ${state.remoteOrigin || "Not configured"}`}
        />
      </div>

      <PanelCard title="Quick Actions" copy="Jump into the highest-value infrastructure surfaces in the shared app.">
        <div className="quick-grid">
          {QUICK_ACTIONS.map((item) => (
            <QuickLink
              key={item.route}
              title={item.title}
              description={item.description}
              onClick={() => void actions.openRemoteRoute(item.route)}
            />
          ))}
        </div>
      </PanelCard>
    </div>
  );
}
