import { useCallback, useLayoutEffect, useRef } from "react";

/**
 * `value` as of the last render, for timers and awaited continuations that
 * outlive the render which started them.
 */
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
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
