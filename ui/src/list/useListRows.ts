// The list's rows: loaded for the place and filter shown, a range of the
// engine's list at a time around the rows on screen, with the user's
// changes on top of them until a reload makes them unneeded.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { backend } from "../bridge/backend";
import type { Account, ConversationRow as Row } from "../bridge/types";
import { useLatest } from "../hooks/useLatest";
import { useLiveLoad, type LiveLoad } from "../hooks/useLiveLoad";
import type { Scope } from "../shell/state";
import { reconcilePatches, type FilterKey, type RowPatch, type Slot } from "./rows";

// Ranges start and end on pages of this many rows: a few screens, so that a
// scroll asks again only every few seconds and each answer stays small
// however long the list is.
export const RANGE_PAGE = 200;
// The most rows the engine gives in one range.
const RANGE_LIMIT = 1000;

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
}

/** The place a scope lists: its kind, account and folder. */
export function placeOf(scope: Scope): string {
  return `${scope.kind}|${scope.accountId ?? ""}|${scope.folderId ?? ""}`;
}

/** The pages around places `from` to `to`, as one range the engine gives at once. */
export function rangeAround(from: number, to: number): { offset: number; limit: number } {
  const offset = Math.floor(Math.max(0, from) / RANGE_PAGE) * RANGE_PAGE;
  const end = (Math.floor(Math.max(from, to) / RANGE_PAGE) + 1) * RANGE_PAGE;
  return { offset, limit: Math.min(RANGE_LIMIT, end - offset) };
}

export function useListRows(scope: Scope, filter: FilterKey): ListRows {
  const folderScope = scope.kind === "folder";
  const [rows, setRows] = useState<Slot[]>([]);
  const rowsRef = useRef<Slot[]>([]);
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
      const next: Slot[] = new Array<Slot>(total).fill(undefined);
      for (let i = 0; i < got.length && offset + i < total; i++) next[offset + i] = got[i];
      const before = rowsRef.current.filter((r): r is Row => r !== undefined);
      shownLoads.current += 1;
      rowsRef.current = next;
      setRows(next);
      const whole = offset === 0 && got.length >= total;
      setPatches((p) => reconcilePatches(p, before, got, inFlightIds.current, whole));
      if (listedFrom.current !== listed) {
        listedFrom.current = listed;
        visible.current = { from: 0, to: 0 };
        toTop.current = true;
      }
    },
  );
  useEffect(() => {
    setPatches(new Map());
  }, [place]);

  // One range at a time: when it comes, the places on screen by then are
  // looked at again, so a long scroll asks only for where it stopped.
  const latest = useLatest({ askRange, listed, reload: load.reload });
  const extend = useCallback(() => {
    if (extending.current) return;
    const { from, to } = visible.current;
    const slots = rowsRef.current;
    let missing = false;
    for (let i = Math.max(0, from); i <= to && i < slots.length; i++) {
      if (slots[i] === undefined) {
        missing = true;
        break;
      }
    }
    if (!missing || listedFrom.current !== latest.current.listed) return;
    const loadsBefore = shownLoads.current;
    const range = rangeAround(from, to);
    extending.current = true;
    latest.current.askRange(range.offset, range.limit).then(
      ({ total, rows: got }) => {
        extending.current = false;
        if (shownLoads.current !== loadsBefore) {
          extend();
          return;
        }
        // The list changed since: every place may have moved.
        if (total !== rowsRef.current.length) {
          latest.current.reload();
          return;
        }
        const next = rowsRef.current.slice();
        for (let i = 0; i < got.length && range.offset + i < total; i++) next[range.offset + i] = got[i];
        rowsRef.current = next;
        setRows(next);
        extend();
      },
      // A failed range leaves its places waiting; the next scroll asks again.
      () => {
        extending.current = false;
      },
    );
  }, [latest]);
  const showing = useCallback(
    (from: number, to: number) => {
      visible.current = { from, to };
      extend();
    },
    [extend],
  );

  return { ...load, rows, accounts, patches, patch, inFlight, toTop, showing };
}
