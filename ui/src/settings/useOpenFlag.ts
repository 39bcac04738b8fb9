import { useLayoutEffect, useRef, type RefObject } from "react";

/**
 * True while the overlay is open: answers that arrive after it closed are
 * dropped. A layout effect, so the flag is down before the closing overlay
 * leaves the page: a browser that blurs the focused signature on removal
 * must not write.
 */
export function useOpenFlag(): Readonly<RefObject<boolean>> {
  const open = useRef(true);
  useLayoutEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  return open;
}
