// Timing entries named "ostrakon:…" on the page's performance timeline, which
// the window benchmark reads back. Where the timeline lacks user timing
// (jsdom), or refuses an entry, nothing happens: a mark never breaks a screen.

/** A mark at this moment; it replaces an earlier mark of the name. */
export function mark(name: string): void {
  try {
    performance.clearMarks?.(name);
    performance.mark?.(name);
  } catch {
    /* no user timing here */
  }
}

/**
 * A span from `start` (a performance.now() time) to now; `detail` goes with
 * it. Only the latest span of a name is kept, so a long session's reloads
 * do not pile up entries.
 */
export function measureSince(name: string, start: number, detail?: unknown): void {
  try {
    performance.clearMeasures?.(name);
    performance.measure?.(name, { start, end: performance.now(), detail });
  } catch {
    /* no user timing here */
  }
}

/** A mark once the next frame with what is rendered now is about to be painted. */
export function markNextFrame(name: string): void {
  if (typeof requestAnimationFrame !== "function") return;
  requestAnimationFrame(() => mark(name));
}
