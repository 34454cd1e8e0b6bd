import { PanelCard, Pill } from "../components/building-blocks";
import { formatTimestamp } from "../format";
import type { PageProps } from "./types";

export function ActivityPage({ state, actions }: PageProps) {
  const notifications = state.recentNotifications;
  return (
    <PanelCard
      title="Recent Notifications"
      copy="Mirrored from the shared notification model so the desktop shell can surface them in tray and native alerts."
      aside={<Pill tone={state.unreadCount > 0 ? "warn" : "good"}>{`${state.unreadCount} unread`}</Pill>}
    >
      {notifications.length === 0 ? (
        <div className="empty-state">No notification activity has been synced from the main app yet.</div>
      ) : (
        <ul className="row-list">
          {notifications.map((notification) => (
            <li key={notification.id}>
              <button
                type="button"
                className="notification-row"
                onClick={() => void actions.openRemoteRoute(notification.actionUrl)}
              >
                <span className="notification-copy">
                  <strong>{notification.title}</strong>
                  <span className="muted">{notification.body || "Open this route in the main app."}</span>
                </span>
                <span className="notification-meta">
                  <strong className={notification.read ? "read-state" : "read-state read-state-unread"}>
                    {notification.read ? "Read" : "Unread"}
                  </strong>
                  <span className="muted">{formatTimestamp(notification.createdAt)}</span>
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </PanelCard>
  );
}
