// The list's rows: loaded for the place and filter shown, a range of the
// engine's list at a time around the rows on screen, with the user's
// changes on top of them until a reload makes them unneeded.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { backend } from "../bridge/backend";
import type { Account, ConversationRow as Row } from "../bridge/types";
import { useLatest } from "../hooks/useLatest";
import { useLiveLoad, type LiveLoad } from "../hooks/useLiveLoad";
import type { Scope } from "../shell/state";
import { NOTHING_LOADED, RANGE_LIMIT, RANGE_PAGE, rangeAround, wanted, withRange, type Loaded } from "./listRanges";
import { reconcilePatches, type FilterKey, type RowPatch, type Slot } from "./rows";

export { RANGE_PAGE, rangeAround } from "./listRanges";

// A list that keeps changing length while it is read for a bulk action is
// read again this many times at most; the last reading is acted on.
const EVERY_ROW_ATTEMPTS = 3;

export interface ListRows extends LiveLoad {
  /** Every place of the engine's list, with its row where it is loaded. */
  rows: Slot[];
  accounts: Account[];
  patches: Map<string, RowPatch>;
  patch(id: string, p: RowPatch | null): void;
  /** Counts the commands under way on a row: its patch outlives a reload meanwhile. */
  inFlight: { enter(id: string): void; leave(id: string): void };
  /** Set when rows of another place or filter came: the list starts at the top. */
  toTop: { current: boolean };
  /** The list shows places `from` to `to` (inclusive): those not loaded are asked for. */
  showing(from: number, to: number): void;
  /** Every row of the list, also those not loaded, in the engine's order. */
  everyRow(): Promise<Row[]>;
}

/** The place a scope lists: its kind, account and folder. */
export function placeOf(scope: Scope): string {
  return `${scope.kind}|${scope.accountId ?? ""}|${scope.folderId ?? ""}`;
}

export function useListRows(scope: Scope, filter: FilterKey): ListRows {
  const folderScope = scope.kind === "folder";
  const [rows, setRows] = useState<Slot[]>([]);
  const loadedRef = useRef<Loaded<Row>>(NOTHING_LOADED);
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [patches, setPatches] = useState<Map<string, RowPatch>>(new Map());
  // The list the rows came from; rows of another one start at the top.
  const listedFrom = useRef<string | null>(null);
  const toTop = useRef(false);
  const counts = useRef(new Map<string, number>());
  const inFlightIds = useRef(new Set<string>());
  // The places on screen, and a count of the whole loads shown: a range
  // asked for before the last of them belongs to a list no longer shown.
  const visible = useRef({ from: 0, to: RANGE_PAGE - 1 });
  const shownLoads = useRef(0);
  const extending = useRef(false);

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
  const place = placeOf(scope);
  const listed = `${place}|${sentFilter}`;
  const accountId = folderScope ? (scope.accountId ?? null) : null;
  const folderId = folderScope ? (scope.folderId ?? null) : null;
  const askRange = (offset: number, limit: number) => backend.listConversationRange(sentFilter, accountId, folderId, offset, limit);
  const take = (next: Loaded<Row>) => {
    loadedRef.current = next;
    setRows(next.slots);
  };
  const load = useLiveLoad(
    listed,
    () => {
      // Another list starts at its top; the same one reloads what is on screen.
      const { from, to } = listedFrom.current === listed ? visible.current : { from: 0, to: 0 };
      const range = rangeAround(from, to);
      return Promise.allSettled([askRange(range.offset, range.limit).then((r) => ({ ...r, offset: range.offset })), backend.listAccounts()]);
    },
    ([list, accs]) => {
      if (accs.status === "fulfilled") setAccounts(accs.value);
      if (list.status !== "fulfilled") return false;
      const { total, rows: got, offset } = list.value;
      const sameList = listedFrom.current === listed;
      const before = loadedRef.current.slots.filter((r): r is Row => r !== undefined);
      shownLoads.current += 1;
      take(withRange(sameList ? loadedRef.current : NOTHING_LOADED, total, offset, got, true));
      const whole = offset === 0 && got.length >= total;
      setPatches((p) => reconcilePatches(p, before, got, inFlightIds.current, whole));
      if (!sameList) {
        listedFrom.current = listed;
        visible.current = { from: 0, to: 0 };
        toTop.current = true;
      }
      // The rest of the screen, when it reaches past the range reloaded.
      extend();
    },
  );
  useEffect(() => {
    setPatches(new Map());
  }, [place]);

  // One range at a time: when it comes, the places on screen by then are
  // looked at again, so a long scroll asks only for where it stopped.
  const latest = useLatest({ askRange, listed, reload: load.reload });
  const extend = useCallback(() => {
    if (extending.current || listedFrom.current !== latest.current.listed) return;
    const { from, to } = visible.current;
    const range = wanted(loadedRef.current, from, to);
    if (!range) return;
    const loadsBefore = shownLoads.current;
    extending.current = true;
    latest.current.askRange(range.offset, range.limit).then(
      ({ total, rows: got }) => {
        extending.current = false;
        // A reload came first: its answer is newer than this one.
        if (shownLoads.current !== loadsBefore) {
          extend();
          return;
        }
        // The list changed since: every place may have moved.
        if (total !== loadedRef.current.slots.length) {
          latest.current.reload();
          return;
        }
        take(withRange(loadedRef.current, total, range.offset, got, false));
        extend();
      },
      // A failed range leaves its places as they are; the next scroll asks again.
      () => {
        extending.current = false;
      },
    );
  }, [latest]);
  const showing = useCallback(
    (from: number, to: number) => {
      if (visible.current.from === from && visible.current.to === to) return;
      visible.current = { from, to };
      extend();
    },
    [extend],
  );

  // Every row of the list in the engine's order, the ranges not loaded asked
  // for: what the whole list's bulk action acts on. A list that changes
  // length meanwhile is read again from its start.
  const everyRow = useCallback(async (): Promise<Row[]> => {
    for (let attempt = 0; ; attempt++) {
      const first = await latest.current.askRange(0, RANGE_LIMIT);
      const out = first.rows.slice();
      let changed = false;
      while (out.length < first.total) {
        const next = await latest.current.askRange(out.length, RANGE_LIMIT);
        if (next.total !== first.total || next.rows.length === 0) {
          changed = true;
          break;
        }
        out.push(...next.rows);
      }
      if (!changed || attempt + 1 >= EVERY_ROW_ATTEMPTS) return out;
    }
  }, [latest]);

  return { ...load, rows, accounts, patches, patch, inFlight, toTop, showing, everyRow };
}
