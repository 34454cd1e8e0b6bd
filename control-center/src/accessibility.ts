import { useEffect, useRef, useState } from "react";
import { statusChipTexts } from "./format";
import type { DesktopRuntimeState } from "./types";

/**
 * Moves keyboard focus to the returned heading whenever the route changes after the frame is drawn,
 * so a keyboard or screen-reader user lands at the top of the new page rather than on a link that
 * is no longer relevant. The first draw, which may come with the shell's first route, keeps focus
 * where the platform put it.
 */
export function useHeadingFocusOnRouteChange(pathname: string) {
  const heading = useRef<HTMLHeadingElement>(null);
  // The route the heading showed when last drawn; none while the loading screen is up.
  const headingRoute = useRef<string | null>(null);
  useEffect(() => {
    if (!heading.current) return;
    const before = headingRoute.current;
    headingRoute.current = pathname;
    if (before !== null && before !== pathname) heading.current.focus();
  });
  return heading;
}

/**
 * The text of the page's polite live region: the unread, critical, tray and network chips whose value
 * changed with the latest state. The shell broadcasts the whole state on every change of anything, so
 * the text is replaced only when one of these chips actually changed; an identical broadcast leaves the
 * region untouched and a screen reader silent. The first state is what the page shows, not news, and
 * is not announced.
 */
export function useStatusAnnouncement(state: DesktopRuntimeState | null): string {
  const [announcement, setAnnouncement] = useState("");
  // The chips' joined text, so that a new state object with the same chips is no change.
  const shown = state ? Object.values(statusChipTexts(state)).join("\n") : null;
  const previous = useRef<string | null>(null);
  useEffect(() => {
    if (shown === null) return;
    const before = previous.current?.split("\n");
    previous.current = shown;
    if (!before) return;
    const changed = shown.split("\n").filter((chip, index) => chip !== before[index]);
    if (changed.length > 0) setAnnouncement(changed.join(". "));
  }, [shown]);
  return announcement;
}
