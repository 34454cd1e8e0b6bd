import { ArrowRight, ShieldCheck } from "lucide-react";
import { useId } from "react";
import { BusyIcon, PanelCard, Pill, unavailableWhile } from "../components/building-blocks";
import { previewDeepLink, type DeepLinkPreview } from "../deepLinkPreview";
import type { FrameActions } from "../useDesktopFrame";
import type { PageProps } from "./types";

function DeepLinkRow({ raw, actions }: { raw: string; actions: FrameActions }) {
  const preview: DeepLinkPreview | null = previewDeepLink(raw);
  // Every row's button reads "Open Target"; the raw link tells a screen-reader user which one this is.
  const rawId = useId();
  const openTarget = () => {
    if (!preview) return;
    if (preview.kind === "desktop") void actions.openDesktopRoute(preview.route);
    else void actions.openRemoteRoute(preview.route);
  };
  return (
    <li className="detail-item-split">
      <div className="detail-copy">
        <strong className="deep-link-raw" id={rawId}>
          {raw}
        </strong>
        <span className="muted">
          {preview
            ? `Targets ${preview.kind === "desktop" ? "control center" : "shared app"} route ${preview.route}.`
            : "Unable to parse this deep link. Inspect the raw value before replaying it."}
        </span>
      </div>
      <div className="detail-actions">
        {preview ? (
          <>
            <Pill tone="good">{preview.kind === "desktop" ? "Desktop Route" : "Remote Route"}</Pill>
            <button
              type="button"
              className="secondary-button secondary-button-small"
              aria-describedby={rawId}
              onClick={openTarget}
            >
              <ArrowRight size={16} aria-hidden="true" />
              Open Target
            </button>
          </>
        ) : (
          <Pill tone="warn">Unknown</Pill>
        )}
      </div>
    </li>
  );
}

export function LinksPage({ state, actions, flags }: PageProps) {
  return (
    <PanelCard
      title="Deep Links"
      copy="Incoming `korvanta://` links are queued here for visibility and debugging."
      aside={
        <button
          type="button"
          className="secondary-button"
          {...unavailableWhile(flags.clearingDeepLinks, () => void actions.clearDeepLinks())}
        >
          <BusyIcon busy={flags.clearingDeepLinks} icon={ShieldCheck} />
          Clear
        </button>
      }
    >
      {state.pendingDeepLinks.length === 0 ? (
        <div className="empty-state">No deep links have been opened in this desktop session.</div>
      ) : (
        <ul className="row-list">
          {state.pendingDeepLinks.map((raw) => (
            <DeepLinkRow key={raw} raw={raw} actions={actions} />
          ))}
        </ul>
      )}
    </PanelCard>
  );
}
