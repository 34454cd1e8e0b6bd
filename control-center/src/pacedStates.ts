/**
 * The shell broadcasts every change of its state, and while the hosted app or a script is busy that
 * can be hundreds a second. Re-rendering for each one repaints the window hundreds of times, and the
 * shell's main thread pays for every frame. A pacer shows the first state after a quiet spell at
 * once and later ones at most once per interval, always ending on the newest.
 */
export const STATE_RENDER_INTERVAL_MS = 100;

export interface StatePacer<T> {
  offer(value: T): void;
  /** Drops a state still waiting to be shown. */
  cancel(): void;
}

export function paceStates<T>(show: (value: T) => void, intervalMs = STATE_RENDER_INTERVAL_MS): StatePacer<T> {
  let lastShown = -Infinity;
  let waiting: { value: T } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const showWaiting = () => {
    timer = null;
    if (!waiting) return;
    const { value } = waiting;
    waiting = null;
    lastShown = Date.now();
    show(value);
  };

  return {
    offer(value) {
      waiting = { value };
      if (timer !== null) return;
      const sinceShown = Date.now() - lastShown;
      if (sinceShown >= intervalMs) showWaiting();
      else timer = setTimeout(showWaiting, intervalMs - sinceShown);
    },
    cancel() {
      waiting = null;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
