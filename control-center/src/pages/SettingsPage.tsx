import { Rocket } from "lucide-react";
import { DetailList, OptionChip, PanelCard, Pill, ToggleCard } from "../components/building-blocks";
import { DESKTOP_ROUTES } from "../routes";
import type { PageProps } from "./types";

const CHANNEL_OPTIONS = [
  { channel: "stable", label: "Stable", description: "Production release train for operators." },
  { channel: "beta", label: "Beta", description: "Earlier builds for desktop validation." },
];

export function SettingsPage({ state, actions, flags }: PageProps) {
  const saving = flags.savingPreference;
  return (
    <div className="stack">
      <div className="toggle-grid">
        <ToggleCard
          title="Launch on login"
          description="Start the desktop shell automatically so tray and route recovery are available immediately."
          on={state.autostartEnabled}
          disabled={saving}
          onToggle={() => void actions.updatePreferences({ launchOnLogin: !state.autostartEnabled })}
        />
        <ToggleCard
          title="Hide to tray"
          description="Closing the main window keeps the infrastructure client alive in the background."
          on={state.hideToTray}
          disabled={saving}
          onToggle={() => void actions.updatePreferences({ hideToTray: !state.hideToTray })}
        />
        <ToggleCard
          title="Native notifications"
          description="Allow the desktop shell to surface mirrored in-app events through the tray and OS notification layer."
          on={state.notificationsEnabled}
          disabled={saving}
          onToggle={() => void actions.updatePreferences({ notificationsEnabled: !state.notificationsEnabled })}
        />
      </div>

      <PanelCard
        title="Default Desktop Route"
        copy="Choose where the native Control Center should land on startup and tray reopen."
        aside={<Pill tone="neutral">{state.defaultDesktopRoute}</Pill>}
      >
        <div className="option-grid">
          {DESKTOP_ROUTES.map((option) => (
            <OptionChip
              key={option.route}
              title={option.title}
              description={option.description}
              active={option.route === state.defaultDesktopRoute}
              onClick={() => void actions.updatePreferences({ defaultDesktopRoute: option.route })}
            />
          ))}
        </div>
      </PanelCard>

      <PanelCard
        title="Updater"
        copy="Native release metadata comes from the application's updater configuration."
        aside={state.updateAvailable ? <Pill tone="warn">Update Ready</Pill> : <Pill tone="good">Current</Pill>}
      >
        <DetailList
          rows={[
            ["Current version", state.currentVersion || "Unknown"],
            ["Available version", state.updateVersion || "None"],
            ["Channel", state.updaterChannel],
            ...(state.updateSource ? [["Updates from", state.updateSource] as [string, string]] : []),
          ]}
        />
        <div className="option-grid option-grid-compact">
          {CHANNEL_OPTIONS.map((option) => (
            <OptionChip
              key={option.channel}
              title={option.label}
              description={option.description}
              active={option.channel === state.updaterChannel}
              onClick={() => void actions.updatePreferences({ updaterChannel: option.channel })}
            />
          ))}
        </div>
        {state.updateAvailable && state.updateSource ? (
          <p className="section-copy">Install it with the system's package manager.</p>
        ) : state.updateAvailable ? (
          <div className="panel-actions">
            <button type="button" className="primary-button" onClick={() => void actions.installUpdate()}>
              <Rocket size={16} aria-hidden="true" />
              Install Update
            </button>
          </div>
        ) : null}
      </PanelCard>
    </div>
  );
}
