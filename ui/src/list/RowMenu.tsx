import { useCallback, useRef, useState, type RefObject } from "react";
import type { ConversationRow as Row } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { ContextMenu, type MenuItem } from "../widgets/Menu";
import { moveEntries } from "./rows";
import type { ConversationActions, Verb } from "./useConversationActions";

/** A row's context menu: its toggles, its card, and the moves its folder offers. */
export function RowMenu({
  row,
  x,
  y,
  special,
  actions,
  onClose,
}: {
  row: Row;
  x: number;
  y: number;
  special: string | undefined;
  actions: ConversationActions;
  onClose: () => void;
}) {
  const { t } = useLang();
  const { openOverlay } = useApp();
  const moves = moveEntries(special);
  const items: MenuItem[] = [
    { label: t(row.unread > 0 ? "conversationList.actions.markRead" : "conversationList.actions.markUnread"), onSelect: () => void actions.toggleRead(row) },
    { label: t(row.flagged ? "conversationList.actions.unflag" : "conversationList.actions.flag"), onSelect: () => void actions.toggleFlag(row) },
    { label: t(row.pinned ? "conversationList.actions.unpin" : "conversationList.actions.pin"), onSelect: () => void actions.togglePin(row) },
  ];
  if (moves.mute) items.push({ label: t(row.muted ? "conversationList.actions.unmute" : "conversationList.actions.mute"), onSelect: () => void actions.toggleMute(row) });
  items.push({ label: t("conversationList.actions.openCard"), separatorBefore: true, onSelect: () => openOverlay({ kind: "identity", identityId: row.identityId }) });
  const moveItems: MenuItem[] = [];
  const move = (key: string, verb: Verb, danger = false) => moveItems.push({ label: t(key), danger, onSelect: () => void actions.remove(row, verb) });
  if (moves.archive) move("common.archive", "archived");
  if (moves.unarchive) move("common.unarchive", "unarchived");
  if (moves.notSpam) move("common.notSpam", "notSpam");
  if (moves.spam) move("common.spam", "spam");
  if (moves.restore) move("common.restore", "restored");
  move("common.delete", "deleted", true);
  moveItems[0]!.separatorBefore = true;
  return <ContextMenu x={x} y={y} items={[...items, ...moveItems]} onClose={onClose} />;
}

export interface RowMenuAt {
  row: Row;
  x: number;
  y: number;
}

/**
 * Which row's menu is open, and where. A menu opened from the keyboard
 * (Shift+F10 or the menu key) gives the focus back to the list as it closes.
 */
export function useRowMenu(scroller: RefObject<HTMLDivElement | null>) {
  const [menu, setMenu] = useState<RowMenuAt | null>(null);
  const byKey = useRef(false);
  const openAt = useCallback((row: Row, x: number, y: number) => {
    byKey.current = false;
    setMenu({ row, x, y });
  }, []);
  // From the keyboard: at the row's lower-left corner.
  const openFromKeys = useCallback(
    (row: Row | undefined) => {
      if (!row) return;
      const box = (document.getElementById(`row-${row.id}`) ?? scroller.current)?.getBoundingClientRect();
      byKey.current = true;
      setMenu({ row, x: box?.left ?? 0, y: box?.bottom ?? 0 });
    },
    [scroller],
  );
  const close = useCallback(() => {
    setMenu(null);
    if (byKey.current) scroller.current?.focus();
    byKey.current = false;
  }, [scroller]);
  return { menu, openAt, openFromKeys, close };
}
