import { useCallback, useEffect, useRef, useState } from "react";
import { useCoreReload } from "../bridge/events";
import { useLatest } from "./useLatest";

export type LoadStatus = "loading" | "ready" | "error";

export interface LiveLoad {
  status: LoadStatus;
  /** Loads now; with `spinner` the screen shows "loading" until the answer. */
  load(spinner: boolean): Promise<void>;
  /** Loads now without the spinner. */
  reload(): void;
}

/**
 * What a screen lists, kept up to date: loaded with the spinner at once and
 * whenever `input` changes, and again quietly after the engine's
 * list-changing events. Only the newest load shows: an answer that comes
 * back after another load began, or after the screen went away, is dropped.
 *
 * `show` takes a fresh answer; it answers false when the answer holds no
 * list after all (the screen keeps what it shows). A failed load with the
 * spinner shows "error" and hands its failure to `failed`; a failed quiet
 * one leaves the screen as it is. A load that begins while the screen still
 * shows "loading" ends that spinner either way, since the load it replaces
 * will never show. Each load uses the `fetch`, `show` and `failed` of the
 * render it began in.
 */
export function useLiveLoad<T>(
  input: string,
  fetch: () => Promise<T>,
  show: (answer: T) => boolean | void,
  failed?: (error: unknown) => void,
): LiveLoad {
  const [status, setStatus] = useState<LoadStatus>("loading");
  // What the screen shows as of the last load that changed it; a render may not have come yet.
  const shown = useRef<LoadStatus>("loading");
  const seq = useRef(0);
  const latest = useLatest({ fetch, show, failed });

  const showStatus = useCallback((next: LoadStatus) => {
    shown.current = next;
    setStatus(next);
  }, []);

  const load = useCallback(
    async (spinner: boolean) => {
      const mine = ++seq.current;
      const { fetch: ask, show: apply, failed: tell } = latest.current;
      const spinning = spinner || shown.current === "loading";
      if (spinner) showStatus("loading");
      let answer: T;
      try {
        answer = await ask();
      } catch (error) {
        if (mine === seq.current && spinning) {
          showStatus("error");
          tell?.(error);
        }
        return;
      }
      if (mine !== seq.current) return;
      if (apply(answer) !== false) showStatus("ready");
      else if (spinning) showStatus("error");
    },
    [latest, showStatus],
  );
  const reload = useCallback(() => void load(false), [load]);

  useEffect(() => {
    void load(true);
    return () => {
      seq.current += 1;
    };
  }, [input, load]);
  useCoreReload(reload);

  return { status, load, reload };
}
