import { useVirtualizer } from "@tanstack/react-virtual";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { identityById } from "../bridge/backend";
import type { ConversationRow as Row } from "../bridge/types";
import { useLatest } from "../hooks/useLatest";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import { BulkBar } from "./BulkBar";
import { ConversationRow } from "./ConversationRow";
import { EmptyFolderDialog } from "./EmptyFolderDialog";
import { ListBanners } from "./ListBanners";
import { ListHeader } from "./ListHeader";
import { ListPlaceholder } from "./ListPlaceholder";
import { ListTools } from "./ListTools";
import { movePlace } from "./moveChoice";
import { RowMenu, useRowMenu } from "./RowMenu";
import { listViewState, shownRows, shownSlots, type FilterKey, type Slot } from "./rows";
import { useShareRowPatches } from "./sharedRowPatches";
import { useConversationActions } from "./useConversationActions";
import { useListKeys } from "./useListKeys";
import { placeOf, useListRows } from "./useListRows";
import { usePullToRefresh } from "./usePullToRefresh";
import { isTicked, tickedCount, useTicks } from "./useTicks";

export const ROW_ESTIMATE_PX = 61;
export const ROW_OVERSCAN = 10;
// Rows beyond the screen whose range is asked for before a scroll reaches
// them: about a second of a fast scroll, so the next rows are there when
// they come into view rather than standing empty for a round trip.
const ROWS_AHEAD = 60;

export function ConversationList({ onMenu }: { onMenu?: (() => void) | undefined }) {
  const { t } = useLang();
  const toast = useToast();
  const { scope, selectedConversationId, selectConversation, openOverlay } = useApp();
  const folderScope = scope.kind === "folder";
  const special = folderScope ? scope.specialUse : undefined;

  const [filter, setFilter] = useState<FilterKey>("all");
  const [emptying, setEmptying] = useState(false);
  const { rows, accounts, status, load, reload, patches, patch, inFlight, toTop, showing, everyRow } = useListRows(scope, filter);
  const ticks = useTicks(placeOf(scope), filter);
  const { toggle } = ticks;
  useShareRowPatches(patch, inFlight);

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

  const { shown, at } = useMemo(() => shownSlots(rows, patches, filter, folderScope), [rows, patches, filter, folderScope]);
  const loaded = useMemo(() => shown.filter((r): r is Row => r !== undefined), [shown]);
  const baseScope = (scope.kind === "all" && filter === "all") || folderScope;
  const view = listViewState(status, shown.length, baseScope);
  const { tickedCountShown, tickedRows } = useTickedRows({ ticks: ticks.ticks, shownLength: shown.length, loaded, patches, filter, folderScope, everyRow });

  const openRow = useCallback(
    (row: Row) => {
      if (special === "drafts") void actions.openDraft(row);
      else selectConversation(row.id);
    },
    [special, actions, selectConversation],
  );

  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useRowVirtualizer(shown, at, scroller, toTop);
  const { focusAt, keyboard, setKeyboard, setFocus } = useListKeys({ shown, actions, openRow, virtualizer, scroller });
  const pull = usePullToRefresh(reload);
  const { menu, openAt, openFromKeys, close: closeMenu } = useRowMenu(scroller);

  // The rows' handlers stay the same object for the list's lifetime, so a
  // row already shown does not render again when the list scrolls.
  const latestOpenRow = useLatest(openRow);
  const rowHandlers = useMemo<RowHandlers>(
    () => ({
      select(index, row) {
        setFocus(index, row.id);
        latestOpenRow.current(row);
      },
      context: openAt,
      toggle,
    }),
    [setFocus, latestOpenRow, openAt, toggle],
  );

  const items = virtualizer.getVirtualItems();
  // The places on screen (with the overscan), for the ranges the list loads.
  const firstShown = items.length ? at[items[0]!.index] : undefined;
  const lastShown = items.length ? at[items[items.length - 1]!.index] : undefined;
  useEffect(() => {
    if (view === "list" && firstShown !== undefined && lastShown !== undefined) showing(firstShown - ROWS_AHEAD, lastShown + ROWS_AHEAD);
  }, [view, firstShown, lastShown, rows, showing]);
  return (
    <section className="list-column" data-screen="ConversationList" onMouseDown={() => setKeyboard(false)}>
      <ListHeader onMenu={onMenu}>
        <ListTools special={special} filter={filter} setFilter={setFilter} onEmpty={() => setEmptying(true)} />
      </ListHeader>
      <ListBanners accounts={accounts} loadFailed={status === "error" && (view === "list" || view === "error")} onRetry={() => void load(true)} />
      {folderScope && tickedCountShown > 0 && view === "list" && (
        <BulkBar
          count={tickedCountShown}
          length={shown.length}
          tickedRows={tickedRows}
          special={special}
          actions={actions}
          tickAll={ticks.tickAll}
          clear={ticks.clear}
        />
      )}
      <ListPlaceholder view={view} />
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
              openFromKeys(shown[focusAt]);
            }
          }}
          onContextMenu={(e) => {
            // The menu key may come as a context menu event on the list itself.
            if (e.target !== e.currentTarget) return;
            e.preventDefault();
            openFromKeys(shown[focusAt]);
          }}
          onTouchStart={pull.onTouchStart}
          onTouchEnd={pull.onTouchEnd}
        >
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {items.map((item) => {
              const row = shown[item.index];
              if (row === undefined)
                return <PendingRow key={item.key} index={item.index} start={item.start} setSize={shown.length} measure={virtualizer.measureElement} />;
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
                  checked={ticks.has(row.id)}
                  measure={virtualizer.measureElement}
                  handlers={rowHandlers}
                />
              );
            })}
          </div>
        </div>
      )}
      {menu && <RowMenu row={menu.row} x={menu.x} y={menu.y} special={special} actions={actions} onClose={closeMenu} />}
      {emptying && (
        <EmptyFolderDialog
          accountId={scope.accountId}
          folderId={scope.folderId}
          junk={special === "junk"}
          onClose={() => setEmptying(false)}
          onEmptied={() => {
            setEmptying(false);
            reload();
          }}
        />
      )}
    </section>
  );
}

// The virtualiser of the rows shown in `scroller`.
function useRowVirtualizer(shown: Slot[], at: number[], scroller: RefObject<HTMLDivElement | null>, toTop: { current: boolean }) {
  // A new key function makes the virtualiser drop every row's measurement,
  // so it changes only with the rows themselves.
  const rowKey = useCallback((i: number) => shown[i]?.id ?? `place-${at[i]}`, [shown, at]);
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
  return virtualizer;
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

// A place whose row is not loaded yet: as tall as a row, so the scroll
// stays where it is when the row comes.
function PendingRow({ index, start, setSize, measure }: { index: number; start: number; setSize: number; measure: (el: Element | null) => void }) {
  return (
    <div
      className="list-row list-row-pending"
      role="option"
      aria-selected={false}
      aria-busy
      aria-posinset={index + 1}
      aria-setsize={setSize}
      data-index={index}
      ref={measure}
      style={{ transform: `translateY(${start}px)`, height: ROW_ESTIMATE_PX }}
    />
  );
}

/** How many rows are ticked, and the ticked rows in display order; with the whole list ticked, the rows not loaded yet are read first. */
function useTickedRows(s: {
  ticks: ReturnType<typeof useTicks>["ticks"];
  shownLength: number;
  loaded: Row[];
  patches: ReturnType<typeof useListRows>["patches"];
  filter: FilterKey;
  folderScope: boolean;
  everyRow: ReturnType<typeof useListRows>["everyRow"];
}) {
  const { t } = useLang();
  const toast = useToast();
  const tickedCountShown = useMemo(
    () => tickedCount(s.ticks, s.shownLength, s.loaded.map((r) => r.id)),
    [s.ticks, s.shownLength, s.loaded],
  );
  const latestTicked = useLatest(s);
  const tickedRows = useCallback(async (): Promise<Row[]> => {
    const c = latestTicked.current;
    if (!c.ticks.all) return c.loaded.filter((r) => isTicked(c.ticks, r.id));
    try {
      const every = shownRows(await c.everyRow(), c.patches, c.filter, c.folderScope);
      return every.filter((r) => isTicked(c.ticks, r.id));
    } catch {
      toast.show({ text: t("conversationList.actionFailed") });
      return [];
    }
  }, [latestTicked, toast, t]);
  return { tickedCountShown, tickedRows };
}
