import { DetailList, PanelCard, QuickLink } from "../components/building-blocks";
import type { PageProps } from "./types";

export function LaunchPage({ state, actions }: PageProps) {
  const resumeLinks = [
    { title: "Last Remote Route", description: state.lastRemoteRoute, route: state.lastRemoteRoute },
    { title: "Marketplace", description: "Open the launch flow", route: "/dashboard/marketplace" },
    { title: "Billing", description: "Review balance and funding", route: "/dashboard/billing" },
    { title: "Telemetry", description: "Inspect live platform performance", route: "/dashboard/telemetry" },
  ];
  return (
    <div className="page-grid">
      <PanelCard
        title="Resume Work"
        copy="The native shell remembers your last shared-app route and the default desktop landing route."
      >
        <div className="quick-grid">
          {resumeLinks.map((link) => (
            <QuickLink
              key={link.title}
              title={link.title}
              description={link.description}
              onClick={() => void actions.openRemoteRoute(link.route)}
            />
          ))}
        </div>
      </PanelCard>
      <PanelCard
        title="Desktop Defaults"
        copy="These routes are owned by the native shell and can stay independent from the shared web navigation."
      >
        <DetailList
          rows={[
            ["Control Center route", state.currentDesktopRoute],
            ["Default desktop route", state.defaultDesktopRoute],
            ["Deep-link scheme", "korvanta://"],
          ]}
        />
      </PanelCard>
    </div>
  );
}
