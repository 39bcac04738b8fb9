// A swipe from the left edge goes back to the list on narrow screens.
import { useRef, type TouchEvent } from "react";

export const EDGE_PX = 32;
export const SWIPE_PX = 64;
const SIDEWAYS_RATIO = 1.5;

export function useEdgeSwipe(onBack: (() => void) | undefined) {
  const start = useRef<{ x: number; y: number } | null>(null);
  if (!onBack) return {};
  return {
    onTouchStart: (e: TouchEvent) => {
      const touch = e.touches[0];
      start.current = touch && touch.clientX < EDGE_PX ? { x: touch.clientX, y: touch.clientY } : null;
    },
    onTouchEnd: (e: TouchEvent) => {
      const from = start.current;
      const touch = e.changedTouches[0];
      start.current = null;
      if (!from || !touch) return;
      const dx = touch.clientX - from.x;
      const dy = Math.abs(touch.clientY - from.y);
      if (dx > SWIPE_PX && dx > SIDEWAYS_RATIO * dy) onBack();
    },
  };
}
