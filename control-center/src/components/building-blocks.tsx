import { ArrowRight, LoaderCircle, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

export type PillTone = "good" | "warn" | "neutral";

export function Pill({ tone, children }: { tone: PillTone; children: ReactNode }) {
  return <span className={`pill pill-${tone}`}>{children}</span>;
}

/** A spinning loader-circle glyph. */
export function Spinner({ size = 16 }: { size?: number }) {
  return <LoaderCircle className="spin" size={size} aria-hidden="true" />;
}

/** A line glyph that swaps for a spinner while its action runs. */
export function BusyIcon({ busy, icon: Icon }: { busy: boolean; icon: LucideIcon }) {
  return busy ? <Spinner /> : <Icon size={16} aria-hidden="true" />;
}

/**
 * A button's props while its action may be running: marked unavailable and deaf to clicks, but not
 * `disabled`, since disabling the focused button would drop keyboard focus to the page's body.
 */
export function unavailableWhile(busy: boolean, onClick: () => void) {
  return { "aria-disabled": busy || undefined, onClick: busy ? undefined : onClick };
}

export function ToggleCard(props: {
  title: string;
  description: string;
  on: boolean;
  disabled: boolean;
  onToggle: () => void;
}) {
  return (
    <article className="metric-card toggle-card">
      <div className="toggle-copy">
        <h2 className="section-title">{props.title}</h2>
        <p className="section-copy">{props.description}</p>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={props.on}
        aria-label={props.title}
        className={props.on ? "toggle toggle-on" : "toggle"}
        {...unavailableWhile(props.disabled, props.onToggle)}
      >
        <span className="toggle-knob" />
      </button>
    </article>
  );
}

export function QuickLink(props: { title: string; description: string; onClick: () => void }) {
  return (
    <button type="button" className="quick-link" onClick={props.onClick}>
      <span className="quick-link-copy">
        <strong>{props.title}</strong>
        <span className="muted">{props.description}</span>
      </span>
      <ArrowRight size={16} aria-hidden="true" />
    </button>
  );
}

export function OptionChip(props: { title: string; description: string; active: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className={props.active ? "option-chip option-chip-active" : "option-chip"}
      aria-pressed={props.active}
      onClick={props.onClick}
    >
      <strong>{props.title}</strong>
      <span className="muted">{props.description}</span>
    </button>
  );
}

/** A raised panel with a title, its text and something on the right of the header. */
export function PanelCard(props: { title: string; copy: string; aside?: ReactNode; children?: ReactNode }) {
  return (
    <section className="panel-card" aria-label={props.title}>
      <header className="panel-header">
        <div>
          <h2 className="section-title">{props.title}</h2>
          <p className="section-copy">{props.copy}</p>
        </div>
        {props.aside ? <div className="panel-aside">{props.aside}</div> : null}
      </header>
      {props.children}
    </section>
  );
}

export function DetailList({ rows }: { rows: ReadonlyArray<readonly [string, string]> }) {
  return (
    <dl className="detail-list">
      {rows.map(([label, value]) => (
        <div className="detail-item" key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
