import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ControlCenterApp } from "../src/App";
import { FakeShell } from "./fakeShell";
import { STATE_RENDER_INTERVAL_MS } from "../src/pacedStates";
import type { DesktopRuntimeState } from "../src/types";

/** Starts the page at `path` against a fake shell and waits until the frame is drawn. */
export async function startPage(overrides: Partial<DesktopRuntimeState> | FakeShell = {}, path = "/index.html") {
  const shell = overrides instanceof FakeShell ? overrides : new FakeShell(overrides);
  window.history.replaceState(null, "", path);
  const user = userEvent.setup();
  const view = render(<ControlCenterApp bridge={shell} />);
  await screen.findByRole("heading", { level: 1 });
  await settled(shell);
  return { shell, user, view };
}

/** A change from outside the page (tray, hosted app, deep link), broadcast and given time to be shown. */
export async function pushShown(shell: FakeShell, changes: Partial<DesktopRuntimeState> = {}) {
  await act(async () => {
    shell.push(changes);
    await new Promise((resolve) => setTimeout(resolve, STATE_RENDER_INTERVAL_MS));
  });
}

/** Waits until every call has answered and exactly one subscription is in place, twice in a row. */
export async function settled(shell: FakeShell) {
  for (let stableChecks = 0; stableChecks < 2; ) {
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    stableChecks = shell.pending === 0 && shell.listeners.size === 1 ? stableChecks + 1 : 0;
  }
}

export function heading(): string {
  return screen.getByRole("heading", { level: 1 }).textContent ?? "";
}

export function statusPills(): string[] {
  return Array.from(document.querySelectorAll(".status-bar .pill")).map((pill) => pill.textContent ?? "");
}

export function pillTone(text: string): string | undefined {
  const pill = Array.from(document.querySelectorAll(".pill")).find((element) => element.textContent === text);
  return pill ? Array.from(pill.classList).find((name) => name.startsWith("pill-")) : undefined;
}

export function bannerText(): string | null {
  return document.querySelector(".error-banner")?.textContent ?? null;
}
