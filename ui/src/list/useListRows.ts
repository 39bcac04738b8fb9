// The list's rows: loaded for the place and filter shown, with the user's
// changes on top of them until a reload makes them unneeded.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { backend } from "../bridge/backend";
import type { Account, ConversationRow as Row } from "../bridge/types";
import { useLiveLoad, type LiveLoad } from "../hooks/useLiveLoad";
import type { Scope } from "../shell/state";
import { reconcilePatches, type FilterKey, type RowPatch } from "./rows";

export interface ListRows extends LiveLoad {
  rows: Row[];
  accounts: Account[];
  patches: Map<string, RowPatch>;
  patch(id: string, p: RowPatch | null): void;
  /** Counts the commands under way on a row: its patch outlives a reload meanwhile. */
  inFlight: { enter(id: string): void; leave(id: string): void };
  /** Set when rows of another place or filter came: the list starts at the top. */
  toTop: { current: boolean };
}

/** The place a scope lists: its kind, account and folder. */
export function placeOf(scope: Scope): string {
  return `${scope.kind}|${scope.accountId ?? ""}|${scope.folderId ?? ""}`;
}

export function useListRows(scope: Scope, filter: FilterKey): ListRows {
  const folderScope = scope.kind === "folder";
  const [rows, setRows] = useState<Row[]>([]);
  const rowsRef = useRef<Row[]>([]);
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [patches, setPatches] = useState<Map<string, RowPatch>>(new Map());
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
  const place = placeOf(scope);
  const listed = `${place}|${sentFilter}`;
  const load = useLiveLoad(
    listed,
    () =>
      Promise.allSettled([
        backend.listConversations(sentFilter, folderScope ? (scope.accountId ?? null) : null, folderScope ? (scope.folderId ?? null) : null),
        backend.listAccounts(),
      ]),
    ([list, accs]) => {
      if (accs.status === "fulfilled") setAccounts(accs.value);
      if (list.status !== "fulfilled") return false;
      const before = rowsRef.current;
      rowsRef.current = list.value;
      setRows(list.value);
      setPatches((p) => reconcilePatches(p, before, list.value, inFlightIds.current));
      if (listedFrom.current !== listed) {
        listedFrom.current = listed;
        toTop.current = true;
      }
    },
  );
  useEffect(() => {
    setPatches(new Map());
  }, [place]);

  return { ...load, rows, accounts, patches, patch, inFlight, toTop };
}
