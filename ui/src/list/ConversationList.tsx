import { useVirtualizer } from "@tanstack/react-virtual";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { accountDisplayName, backend, identityById } from "../bridge/backend";
import { useCoreReload } from "../bridge/events";
import type { Account, ConversationRow as Row } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import { Banner } from "../widgets/Banner";
import { Button } from "../widgets/Button";
import { Icon } from "../widgets/Icon";
import { ContextMenu, Menu, type MenuItem } from "../widgets/Menu";
import { Modal } from "../widgets/Modal";
import { RowSkeleton } from "../widgets/Skeleton";
import { ConversationRow } from "./ConversationRow";
import { ListHeader } from "./ListHeader";
import { FILTERS, listViewState, moveEntries, reconcilePatches, shownRows, type FilterKey, type LoadStatus, type RowPatch } from "./rows";
import { movePlace } from "./moveChoice";
import { useConversationActions, type Verb } from "./useConversationActions";

export const ROW_ESTIMATE_PX = 61;
export const ROW_OVERSCAN = 10;
const PULL_PX = 80;

function editableTarget(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable;
}

// Enter belongs to the list only while no other control holds the focus:
// a focused button, menu item or card head takes its own Enter.
function enterIsOurs(el: EventTarget | null, list: HTMLElement | null): boolean {
  if (!(el instanceof Element) || el === document.body || el === document.documentElement) return true;
  return list !== null && list.contains(el);
}

// A dialog, a sheet, the drawer or an open menu over the list takes the
// keys; the list behind it must not act on a row nobody sees.
function listCovered(): boolean {
  return document.querySelector('[aria-modal="true"], .drawer-open, [role="menu"]') !== null;
}

export function ConversationList({ onMenu }: { onMenu?: (() => void) | undefined }) {
  const { t } = useLang();
  const toast = useToast();
  const app = useApp();
  const { scope, selectedConversationId, selectConversation, openOverlay, overlay, hasAccounts, goOnboarding } = app;
  const folderScope = scope.kind === "folder";
  const special = folderScope ? scope.specialUse : undefined;

  const [rows, setRows] = useState<Row[]>([]);
  const previousRows = useRef<Row[]>([]);
  const rowsRef = useRef<Row[]>([]);
  const [status, setStatus] = useState<LoadStatus>("loading");
  const [filter, setFilter] = useState<FilterKey>("all");
  const [patches, setPatches] = useState<Map<string, RowPatch>>(new Map());
  const patchesRef = useRef(patches);
  patchesRef.current = patches;
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  // The keyboard focus follows its conversation when the rows reorder; the
  // index keeps the place when that conversation leaves the list.
  const [focus, setFocusState] = useState<{ id: string | null; index: number }>({ id: null, index: 0 });
  const [keyboard, setKeyboard] = useState(false);
  const [menu, setMenu] = useState<{ row: Row; x: number; y: number } | null>(null);
  const menuByKey = useRef(false);
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [emptying, setEmptying] = useState<{ running: boolean } | null>(null);
  const seq = useRef(0);
  // The list the rows came from; rows of another one start at the top.
  const listedFrom = useRef<string | null>(null);
  const toTop = useRef(false);
  const counts = useRef(new Map<string, number>());
  const inFlightIds = useRef(new Set<string>());

  const inFlight = useMemo(
    () => ({
      enter(id: string) {
        counts.current.set(id, (counts.current.get(id) ?? 0) + 1);
        inFlightIds.current.add(id);
      },
      leave(id: string) {
        const n = (counts.current.get(id) ?? 1) - 1;
        if (n <= 0) {
          counts.current.delete(id);
          inFlightIds.current.delete(id);
        } else counts.current.set(id, n);
      },
    }),
    [],
  );

  const patch = useCallback((id: string, p: RowPatch | null) => {
    setPatches((m) => {
      const next = new Map(m);
      const merged = { ...(m.get(id) ?? {}), ...(p ?? {}) };
      if (p?.removed === false) delete merged.removed;
      next.set(id, merged);
      return next;
    });
  }, []);

  const sentFilter = scope.kind === "flagged" ? "flagged" : filter;
  const place = `${scope.kind}|${scope.accountId ?? ""}|${scope.folderId ?? ""}`;
  const load = useCallback(
    async (spinner: boolean) => {
      const mine = ++seq.current;
      if (spinner) setStatus("loading");
      const [list, accs] = await Promise.allSettled([
        backend.listConversations(sentFilter, folderScope ? (scope.accountId ?? null) : null, folderScope ? (scope.folderId ?? null) : null),
        backend.listAccounts(),
      ]);
      if (mine !== seq.current) return;
      if (list.status === "fulfilled") {
        const before = rowsRef.current;
        previousRows.current = before;
        rowsRef.current = list.value;
        setRows(list.value);
        setPatches((p) => reconcilePatches(p, before, list.value, inFlightIds.current));
        setStatus("ready");
        if (listedFrom.current !== `${place}|${sentFilter}`) {
          listedFrom.current = `${place}|${sentFilter}`;
          toTop.current = true;
        }
      } else if (spinner) setStatus("error");
      if (accs.status === "fulfilled") setAccounts(accs.value);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [place, sentFilter],
  );
  const loadRef = useRef(load);
  loadRef.current = load;
  const reload = useCallback(() => void loadRef.current(false), []);

  useEffect(() => {
    void load(true);
    return () => {
      seq.current++;
    };
  }, [load]);
  useEffect(() => {
    setPatches(new Map());
  }, [place]);
  useEffect(() => {
    setTicked(new Set());
  }, [place, filter]);
  useCoreReload(reload);

  const actions = useConversationActions({
    patch,
    toast: toast.show,
    t,
    reload,
    inFlight,
    selectConversation,
    selectedConversationId,
    openOverlay,
    place: movePlace(scope),
  });

  const shown = useMemo(() => shownRows(rows, patches, filter, folderScope), [rows, patches, filter, folderScope]);
  const baseScope = (scope.kind === "all" && filter === "all") || folderScope;
  const view = listViewState(status, shown.length, baseScope);
  const focusedIndex = focus.id === null ? -1 : shown.findIndex((r) => r.id === focus.id);
  const focusAt = focusedIndex >= 0 ? focusedIndex : Math.min(focus.index, Math.max(0, shown.length - 1));
  const setFocus = useCallback((index: number, id: string | null) => setFocusState({ id, index }), []);

  const openRow = useCallback(
    (row: Row) => {
      if (special === "drafts") void actions.openDraft(row);
      else selectConversation(row.id);
    },
    [special, actions, selectConversation],
  );

  const scroller = useRef<HTMLDivElement>(null);
  // A new key function makes the virtualiser drop every row's measurement,
  // so it changes only with the rows themselves.
  const rowKey = useCallback((i: number) => shown[i]!.id, [shown]);
  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_ESTIMATE_PX,
    overscan: ROW_OVERSCAN,
    getItemKey: rowKey,
  });

  // The virtualiser carries its scroll offset over to a new scroller, so a
  // folder opened after a long one would show rows far from its newest.
  // Runs after the virtualiser's own layout work.
  useLayoutEffect(() => {
    if (!toTop.current || !scroller.current) return;
    toTop.current = false;
    virtualizer.scrollToOffset(0);
    scroller.current.scrollTop = 0;
  });

  // The key listener lives as long as the list and reads the latest state.
  const latest = useRef({ shown, focusAt, overlay, actions, openRow, hasAccounts, keyboard, selectedConversationId });
  latest.current = { shown, focusAt, overlay, actions, openRow, hasAccounts, keyboard, selectedConversationId };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = latest.current;
      if (s.overlay.kind !== "none" || editableTarget(e.target) || listCovered()) return;
      if (e.metaKey || e.ctrlKey) {
        const k = e.key.toLowerCase();
        if (k === "f") {
          e.preventDefault();
          openOverlay({ kind: "search" });
        } else if (k === "n" && s.hasAccounts !== false) {
          e.preventDefault();
          openOverlay({ kind: "compose", mode: "new" });
        }
        return;
      }
      // A row is acted on only when the screen shows it as chosen: the
      // outlined row in keyboard mode, else the selected conversation.
      const row = s.keyboard ? s.shown[s.focusAt] : s.shown.find((r) => r.id === s.selectedConversationId);
      switch (e.key) {
        case "ArrowDown":
        case "ArrowUp": {
          e.preventDefault();
          setKeyboard(true);
          const next = Math.max(0, Math.min(s.shown.length - 1, s.focusAt + (e.key === "ArrowDown" ? 1 : -1)));
          setFocus(next, s.shown[next]?.id ?? null);
          virtualizer.scrollToIndex(next);
          return;
        }
        case "Enter":
          if (!enterIsOurs(e.target, scroller.current)) return;
          e.preventDefault();
          if (row) s.openRow(row);
          return;
        case "#":
        case "Delete":
        case "Backspace":
          e.preventDefault();
          if (row) void s.actions.remove(row, "deleted");
          return;
      }
      if (!row) return;
      switch (e.key.toLowerCase()) {
        case "u":
          void s.actions.toggleRead(row);
          break;
        case "s":
          void s.actions.toggleFlag(row);
          break;
        case "e":
          void s.actions.remove(row, "archived");
          break;
        case "r":
          void s.actions.reply(row);
          break;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openOverlay, virtualizer, setFocus]);

  const moves = moveEntries(special);
  const menuItems = (row: Row): MenuItem[] => {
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
    return [...items, ...moveItems];
  };

  const tickedRows = shown.filter((r) => ticked.has(r.id));
  const bulkMove = async (verb: Verb) => {
    const list = tickedRows;
    setTicked(new Set());
    for (const r of list) void actions.remove(r, verb);
  };

  const attention = accounts.find((a) => a.state === "attention");
  const pullStart = useRef<number | null>(null);
  const pulling = useRef(false);
  const onTouchEnd = async (y: number) => {
    const from = pullStart.current;
    pullStart.current = null;
    if (from === null || y - from <= PULL_PX || pulling.current) return;
    pulling.current = true;
    try {
      const accs = await backend.listAccounts();
      toast.show({ text: t("conversationList.syncing"), duration: 2500 });
      await Promise.allSettled(accs.map((a) => backend.syncAccount(a.id)));
      reload();
    } catch {
      /* nothing to sync */
    } finally {
      pulling.current = false;
    }
  };

  const confirmEmpty = async () => {
    if (!scope.accountId || !scope.folderId) return;
    setEmptying({ running: true });
    try {
      await backend.emptyFolder(scope.accountId, scope.folderId);
      setEmptying(null);
      reload();
      toast.show({ text: t("conversationList.emptied") });
    } catch {
      setEmptying({ running: false });
      toast.show({ text: t("conversationList.emptyFailed") });
    }
  };

  // Shift+F10 or the menu key: the menu of the row the list's focus is on,
  // at that row's lower-left corner; closing it gives the focus back.
  const openFocusedMenu = () => {
    const row = shown[focusAt];
    if (!row) return;
    const box = (document.getElementById(`row-${row.id}`) ?? scroller.current)?.getBoundingClientRect();
    menuByKey.current = true;
    setMenu({ row, x: box?.left ?? 0, y: box?.bottom ?? 0 });
  };
  const closeMenu = useCallback(() => {
    setMenu(null);
    if (menuByKey.current) scroller.current?.focus();
    menuByKey.current = false;
  }, []);

  // The rows' handlers stay the same object for the list's lifetime, so a
  // row already shown does not render again when the list scrolls.
  const rowEvents = useRef({ openRow, setMenu, setFocus });
  rowEvents.current = { openRow, setMenu, setFocus };
  const rowHandlers = useMemo<RowHandlers>(
    () => ({
      select(index, row) {
        rowEvents.current.setFocus(index, row.id);
        rowEvents.current.openRow(row);
      },
      context(row, x, y) {
        menuByKey.current = false;
        rowEvents.current.setMenu({ row, x, y });
      },
      toggle(id) {
        setTicked((s) => {
          const n = new Set(s);
          if (n.has(id)) n.delete(id);
          else n.add(id);
          return n;
        });
      },
    }),
    [],
  );

  const items = virtualizer.getVirtualItems();
  return (
    <section className="list-column" data-screen="ConversationList" onMouseDown={() => setKeyboard(false)}>
      <ListHeader onMenu={onMenu}>
        {(special === "trash" || special === "junk") && (
          <Button size="sm" variant="tertiary" onClick={() => setEmptying({ running: false })}>
            {t("conversationList.emptyFolder")}
          </Button>
        )}
        <Menu
          align="end"
          items={FILTERS.map((f) => ({ label: t(`conversationList.filters.${f}`), checked: f === filter, onSelect: () => setFilter(f) }))}
          trigger={(p) => (
            <button type="button" className="icon-button" aria-label={t("conversationList.filterAria")} {...p}>
              <Icon name="filter" />
              {filter !== "all" && <span className="filter-dot" data-testid="filter-dot" />}
            </button>
          )}
        />
        <button type="button" className="icon-button" aria-label={t("common.search")} onClick={() => openOverlay({ kind: "search" })}>
          <Icon name="search" />
        </button>
        {hasAccounts !== false && (
          <button type="button" className="icon-button" aria-label={t("conversationList.newMessage")} onClick={() => openOverlay({ kind: "compose", mode: "new" })}>
            <Icon name="compose" />
          </button>
        )}
      </ListHeader>
      {attention && (
        <Banner
          tone="warning"
          text={t("conversationList.passwordBanner", { name: accountDisplayName(attention) })}
          actions={
            <Button size="sm" onClick={() => openOverlay({ kind: "settings", accountId: attention.id })}>
              {t("conversationList.signIn")}
            </Button>
          }
        />
      )}
      {status === "error" && (view === "list" || view === "error") && (
        <Banner tone="danger" text={t("conversationList.loadFailed")} actions={<Button size="sm" onClick={() => void load(true)}>{t("common.retry")}</Button>} />
      )}
      {folderScope && tickedRows.length > 0 && view === "list" && (
        <div className="bulk-bar" role="toolbar">
          <input
            type="checkbox"
            aria-label={t("conversationList.bulk.selected", { n: tickedRows.length })}
            checked={tickedRows.length === shown.length}
            onChange={() => setTicked(tickedRows.length === shown.length ? new Set() : new Set(shown.map((r) => r.id)))}
          />
          <span>{t("conversationList.bulk.selected", { n: tickedRows.length })}</span>
          <Button size="sm" onClick={() => { for (const r of tickedRows) if (r.unread > 0) void actions.toggleRead(r); }}>
            {t("conversationList.actions.markRead")}
          </Button>
          {special !== "archive" && <Button size="sm" onClick={() => void bulkMove("archived")}>{t("common.archive")}</Button>}
          {special === "junk" ? (
            <Button size="sm" onClick={() => void bulkMove("notSpam")}>{t("common.notSpam")}</Button>
          ) : (
            <Button size="sm" onClick={() => void bulkMove("spam")}>{t("common.spam")}</Button>
          )}
          <Button size="sm" variant="danger" onClick={() => void bulkMove("deleted")}>{t("common.delete")}</Button>
          <button type="button" className="icon-button" aria-label={t("common.close")} onClick={() => setTicked(new Set())}>
            <Icon name="close" />
          </button>
        </div>
      )}
      {view === "loading" && (
        <div className="list-loading" role="status">
          <p className="list-loading-line"><span className="pulse-dot" /> {t("conversationList.loadingMail")}</p>
          {Array.from({ length: 6 }, (_, i) => <RowSkeleton key={i} />)}
        </div>
      )}
      {view === "empty-inbox" && (
        <div className="list-empty">
          {hasAccounts === false ? (
            <>
              <p>{t("conversationList.emptyNoAccounts")}</p>
              <Button variant="primary" onClick={goOnboarding}>{t("conversationList.addMailbox")}</Button>
            </>
          ) : (
            <>
              <p>{t("conversationList.emptyTitle")}</p>
              <Button variant="primary" onClick={() => openOverlay({ kind: "compose", mode: "new" })}>{t("conversationList.writeFirst")}</Button>
            </>
          )}
        </div>
      )}
      {view === "empty-filtered" && <p className="list-empty">{t("conversationList.emptyFiltered")}</p>}
      {view === "error" && <p className="list-empty">{t("conversationList.loadErrorHint")}</p>}
      {view === "list" && (
        <div
          ref={scroller}
          className="list-scroll"
          role="listbox"
          tabIndex={0}
          aria-activedescendant={shown[focusAt] ? `row-${shown[focusAt]!.id}` : undefined}
          onKeyDown={(e) => {
            if ((e.key === "F10" && e.shiftKey) || e.key === "ContextMenu") {
              e.preventDefault();
              openFocusedMenu();
            }
          }}
          onContextMenu={(e) => {
            // The menu key may come as a context menu event on the list itself.
            if (e.target !== e.currentTarget) return;
            e.preventDefault();
            openFocusedMenu();
          }}
          onTouchStart={(e) => {
            pullStart.current = scroller.current && scroller.current.scrollTop <= 0 ? (e.touches[0]?.clientY ?? null) : null;
          }}
          onTouchEnd={(e) => void onTouchEnd(e.changedTouches[0]?.clientY ?? 0)}
        >
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {items.map((item) => {
              const row = shown[item.index]!;
              return (
                <ListRow
                  key={item.key}
                  row={row}
                  index={item.index}
                  start={item.start}
                  setSize={shown.length}
                  selected={row.id === selectedConversationId}
                  focused={keyboard && item.index === focusAt}
                  selectable={folderScope}
                  checked={ticked.has(row.id)}
                  measure={virtualizer.measureElement}
                  handlers={rowHandlers}
                />
              );
            })}
          </div>
        </div>
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu.row)} onClose={closeMenu} />}
      {emptying && (
        <Modal
          title={t("conversationList.emptyFolder")}
          onClose={() => !emptying.running && setEmptying(null)}
          footer={
            <>
              <Button disabled={emptying.running} onClick={() => setEmptying(null)} autoFocus>{t("common.cancel")}</Button>
              <Button variant="danger" disabled={emptying.running} onClick={() => void confirmEmpty()}>{t("conversationList.emptyConfirm")}</Button>
            </>
          }
        >
          <p>{t(special === "junk" ? "conversationList.emptySpamWarning" : "conversationList.emptyTrashWarning")}</p>
        </Modal>
      )}
    </section>
  );
}

interface RowHandlers {
  select(index: number, row: Row): void;
  context(row: Row, x: number, y: number): void;
  toggle(id: string): void;
}

// One positioned row of the virtualised list: it renders again only when
// its own conversation, place or state changes, not on every scroll step.
const ListRow = memo(function ListRow({
  row,
  index,
  start,
  setSize,
  selected,
  focused,
  selectable,
  checked,
  measure,
  handlers,
}: {
  row: Row;
  index: number;
  start: number;
  setSize: number;
  selected: boolean;
  focused: boolean;
  selectable: boolean;
  checked: boolean;
  measure: (el: Element | null) => void;
  handlers: RowHandlers;
}) {
  return (
    <div
      id={`row-${row.id}`}
      className="list-row"
      role="option"
      aria-selected={selected}
      aria-posinset={index + 1}
      aria-setsize={setSize}
      data-index={index}
      ref={measure}
      style={{ transform: `translateY(${start}px)` }}
    >
      <ConversationRow
        conversation={row}
        identity={identityById(row.identityId)}
        selected={selected}
        focused={focused}
        onSelect={() => handlers.select(index, row)}
        onContext={(x, y) => handlers.context(row, x, y)}
        selectable={selectable}
        checked={checked}
        onToggleCheck={() => handlers.toggle(row.id)}
      />
    </div>
  );
});
