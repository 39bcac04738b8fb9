import { useInsertionEffect, useRef, type RefObject } from "react";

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
