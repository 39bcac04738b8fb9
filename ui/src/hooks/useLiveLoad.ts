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
 * spinner shows "error"; a failed quiet one leaves the screen as it is.
 * Each load uses the `fetch` and `show` of the render it began in.
 */
export function useLiveLoad<T>(input: string, fetch: () => Promise<T>, show: (answer: T) => boolean | void): LiveLoad {
  const [status, setStatus] = useState<LoadStatus>("loading");
  const seq = useRef(0);
  const latest = useLatest({ fetch, show });

  const load = useCallback(
    async (spinner: boolean) => {
      const mine = ++seq.current;
      const { fetch: ask, show: apply } = latest.current;
      if (spinner) setStatus("loading");
      let answer: T;
      try {
        answer = await ask();
      } catch {
        if (mine === seq.current && spinner) setStatus("error");
        return;
      }
      if (mine !== seq.current) return;
      if (apply(answer) !== false) setStatus("ready");
      else if (spinner) setStatus("error");
    },
    [latest],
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
