// The list's keyboard: the focus it moves through the rows and the keys it
// answers anywhere in the window while nothing covers it.
import type { Virtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useState, type RefObject } from "react";
import type { ConversationRow as Row } from "../bridge/types";
import { holdTyping } from "../compose/typeAhead";
import { useLatest } from "../hooks/useLatest";
import { useApp } from "../shell/AppProvider";
import { editableTarget, enterIsOurs, listCommand, listCovered } from "./listKeys";
import type { Slot } from "./rows";
import type { ConversationActions } from "./useConversationActions";

export interface ListKeys {
  /** The index of the row the keyboard focus is on. */
  focusAt: number;
  /** Whether the keyboard moved last, so the focused row shows outlined. */
  keyboard: boolean;
  setKeyboard(on: boolean): void;
  setFocus(index: number, id: string | null): void;
}

export function useListKeys({
  shown,
  actions,
  openRow,
  virtualizer,
  scroller,
}: {
  /** A place not loaded yet is focused and scrolled to, but not acted on. */
  shown: Slot[];
  actions: ConversationActions;
  openRow: (row: Row) => void;
  virtualizer: Virtualizer<HTMLDivElement, Element>;
  scroller: RefObject<HTMLDivElement | null>;
}): ListKeys {
  const { overlay, hasAccounts, openOverlay, selectedConversationId } = useApp();
  // The keyboard focus follows its conversation when the rows reorder; the
  // index keeps the place when that conversation leaves the list.
  const [focus, setFocusState] = useState<{ id: string | null; index: number }>({ id: null, index: 0 });
  const [keyboard, setKeyboard] = useState(false);
  const focusedIndex = focus.id === null ? -1 : shown.findIndex((r) => r?.id === focus.id);
  const focusAt = focusedIndex >= 0 ? focusedIndex : Math.min(focus.index, Math.max(0, shown.length - 1));
  const setFocus = useCallback((index: number, id: string | null) => setFocusState({ id, index }), []);

  // The key listener lives as long as the list and reads the latest state.
  const latest = useLatest({ shown, focusAt, overlay, actions, openRow, hasAccounts, keyboard, selectedConversationId });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = latest.current;
      if (s.overlay.kind !== "none" || editableTarget(e.target) || listCovered()) return;
      const command = listCommand(e);
      if (command === "search" || command === "compose") {
        if (command === "compose" && s.hasAccounts === false) return;
        e.preventDefault();
        openOverlay(command === "search" ? { kind: "search" } : { kind: "compose", mode: "new" });
        return;
      }
      // A row is acted on only when the screen shows it as chosen: the
      // outlined row in keyboard mode, else the selected conversation.
      const row = s.keyboard ? s.shown[s.focusAt] : s.shown.find((r) => r?.id === s.selectedConversationId);
      switch (command) {
        case "down":
        case "up": {
          e.preventDefault();
          setKeyboard(true);
          const next = Math.max(0, Math.min(s.shown.length - 1, s.focusAt + (command === "down" ? 1 : -1)));
          setFocus(next, s.shown[next]?.id ?? null);
          virtualizer.scrollToIndex(next);
          return;
        }
        case "open":
          if (!enterIsOurs(e.target, scroller.current)) return;
          e.preventDefault();
          if (row) s.openRow(row);
          return;
        case "delete":
          e.preventDefault();
          if (row) void s.actions.remove(row, "deleted");
          return;
      }
      if (!row) return;
      if (command === "read") void s.actions.toggleRead(row);
      else if (command === "flag") void s.actions.toggleFlag(row);
      else if (command === "archive") void s.actions.remove(row, "archived");
      else if (command === "reply") {
        // What is typed on while the reply opens is its first words.
        holdTyping();
        void s.actions.reply(row);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [latest, openOverlay, virtualizer, setFocus, scroller]);

  return { focusAt, keyboard, setKeyboard, setFocus };
}
