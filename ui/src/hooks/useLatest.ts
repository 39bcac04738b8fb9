import { useCallback, useInsertionEffect, useRef, type RefObject } from "react";

/**
 * A ref that holds `value` as of the last committed render, for listeners
 * and handlers that live longer than one render and must act on what the
 * screen shows now. It is brought up to date before any layout effect runs.
 */
export function useLatest<T>(value: T): Readonly<RefObject<T>> {
  const ref = useRef(value);
  useInsertionEffect(() => {
    ref.current = value;
  });
  return ref;
}

/**
 * A function that keeps its identity for the component's life and calls
 * the `fn` of the last render: what an effect runs once (or a timer runs
 * later) sees the form as it is then, not as it was when it started.
 */
export function useLatestCallback<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useLatest(fn);
  return useCallback((...args: A) => latest.current(...args), [latest]);
}
