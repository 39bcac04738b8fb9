// Where the timeline stands: the kept card's top at the timeline's top while
// its frames grow (until the person scrolls), and the window of items it
// renders, which grows upwards as the person reaches the top.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { anchorAt, TIMELINE_WINDOW, windowStart, type TimelineItem } from "./timeline";

const REVEAL_MARGIN_PX = 200;
// A conversation opens with the items that fill a screen above its last
// card, so the card and its frame come first; the rest of the window follows
// once that frame has reported its height (or after GROW_AFTER_MS, when it
// has none).
export const FIRST_ITEMS = 40;
export const GROW_AFTER_MS = 400;

export interface KeepInView {
  timeline: React.RefObject<HTMLDivElement | null>;
  /** Keeps the card of `messageId` (null: the last one) in view. */
  keepCardInView(messageId: string | null): void;
  bringIntoView(): void;
  /** A new conversation opens at its tail (its first items first), or at `messageId` when it lies further back. */
  startAt(messageId: string | null): void;
  /** Where the rendered items start, and how to render earlier ones (null: none are left). */
  windowOf(items: readonly TimelineItem[]): { start: number; reveal: (() => void) | null };
  keep: React.MutableRefObject<{ on: boolean; top: number; messageId: string | null }>;
  revealRef: React.MutableRefObject<(() => void) | null>;
}

export function useKeepInView(): KeepInView {
  const timeline = useRef<HTMLDivElement>(null);
  const keep = useRef<{ on: boolean; top: number; messageId: string | null }>({ on: false, top: 0, messageId: null });
  // The timeline renders from its first shown message on (null: its tail);
  // earlier items come in steps as the user reaches the top.
  const [anchor, setAnchor] = useState<string | null>(null);
  const revealRef = useRef<(() => void) | null>(null);
  const heightBeforeReveal = useRef<number | null>(null);
  const first = useRef<string | null>(null);
  // While set, the window holds only the first items of an open at the end;
  // the anchor it gave is the one growing replaces.
  const [opening, setOpening] = useState(false);
  const openingAnchor = useRef<string | null>(null);
  const latestItems = useRef<readonly TimelineItem[]>([]);

  // Armed once the first items are on screen (the window's start is pinned).
  const shownFirst = opening && anchor !== null;
  useEffect(() => {
    if (!shownFirst) return;
    const grow = () => {
      setOpening(false);
      const items = latestItems.current;
      if (openingAnchor.current === null || first.current !== openingAnchor.current) return;
      if (!keep.current.on && heightBeforeReveal.current === null) heightBeforeReveal.current = timeline.current?.scrollHeight ?? 0;
      setAnchor(anchorAt(items, windowStart(items, null)));
    };
    const onMessage = (e: MessageEvent) => {
      const data: unknown = e.data;
      if (typeof data === "object" && data !== null && (data as { type?: unknown }).type === "ostrakon:height") grow();
    };
    window.addEventListener("message", onMessage);
    const timer = setTimeout(grow, GROW_AFTER_MS);
    return () => {
      window.removeEventListener("message", onMessage);
      clearTimeout(timer);
    };
  }, [shownFirst]);

  // Puts the top of the kept card (a search hit's, or else the last one) at
  // the timeline's top, and keeps it there while frames above it grow.
  const keepCardInView = useCallback((messageId: string | null) => {
    keep.current.on = true;
    keep.current.messageId = messageId;
    requestAnimationFrame(() => {
      const box = timeline.current;
      if (!box) return;
      let card: HTMLElement | null | undefined;
      if (messageId !== null) card = box.querySelector<HTMLElement>(`.message-card[data-message-id="${CSS.escape(messageId)}"]`);
      else {
        // From the end: a long conversation has thousands of cards.
        card = box.lastElementChild as HTMLElement | null;
        while (card && !card.classList.contains("message-card")) card = card.previousElementSibling as HTMLElement | null;
      }
      if (!card) return;
      box.scrollTop = card.offsetTop - box.offsetTop;
      keep.current.top = box.scrollTop;
    });
  }, []);
  const bringIntoView = useCallback(() => keepCardInView(null), [keepCardInView]);

  // Pin the window to the message it starts at, so messages arriving at the
  // end grow it instead of pushing the ones above out under the reader.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- after every render: the first message is a ref, read once the list has laid out
  useLayoutEffect(() => {
    if (first.current !== anchor) setAnchor(first.current);
  });
  // Earlier items went in above: keep what the user was looking at in place.
  useLayoutEffect(() => {
    const box = timeline.current;
    const before = heightBeforeReveal.current;
    if (!box || before === null) return;
    heightBeforeReveal.current = null;
    box.scrollTop += box.scrollHeight - before;
  });

  const windowOf = (items: readonly TimelineItem[]) => {
    latestItems.current = items;
    const start = windowStart(items, anchor, 0, opening && anchor === null ? FIRST_ITEMS : TIMELINE_WINDOW);
    if (opening && anchor === null) openingAnchor.current = anchorAt(items, start);
    const reveal =
      start > 0
        ? () => {
            // The user went back in history: stop pinning the last message.
            keep.current.on = false;
            if (heightBeforeReveal.current === null) heightBeforeReveal.current = timeline.current?.scrollHeight ?? 0;
            setAnchor(anchorAt(items, windowStart(items, anchor, TIMELINE_WINDOW)));
          }
        : null;
    revealRef.current = reveal;
    first.current = items.length > 0 ? anchorAt(items, start) : null;
    return { start, reveal };
  };

  const startAt = useCallback((messageId: string | null) => {
    setAnchor(messageId);
    openingAnchor.current = null;
    setOpening(messageId === null);
  }, []);

  return { timeline, keepCardInView, bringIntoView, startAt, windowOf, keep, revealRef };
}

/** Follows the timeline shown for `conversation`: its growth while a card is kept, and the person's scrolling. */
export function useTimelineFollow(view: KeepInView, conversation: unknown): void {
  const { timeline, keep, revealRef, keepCardInView } = view;
  // Keep the last message in view while its frames grow, until the user scrolls.
  useLayoutEffect(() => {
    const box = timeline.current;
    if (!box || typeof MutationObserver === "undefined") return;
    const observer = new MutationObserver(() => {
      if (keep.current.on) keepCardInView(keep.current.messageId);
    });
    observer.observe(box, { childList: true, subtree: true, attributes: true, attributeFilter: ["style"] });
    const onScroll = () => {
      if (Math.abs(box.scrollTop - keep.current.top) > 2) keep.current.on = false;
      if (!keep.current.on && box.scrollTop < REVEAL_MARGIN_PX) revealRef.current?.();
    };
    box.addEventListener("scroll", onScroll);
    return () => {
      observer.disconnect();
      box.removeEventListener("scroll", onScroll);
    };
  }, [conversation, timeline, keep, revealRef, keepCardInView]);

}
