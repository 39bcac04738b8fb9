// The list's optimistic overlay: what the user changed shows at once, and a
// reload decides which of those changes are still needed on top of it.
import type { ConversationRow } from "../bridge/types";
import type { LoadStatus } from "../hooks/useLiveLoad";

export interface RowPatch {
  read?: boolean;
  flagged?: boolean;
  pinned?: boolean;
  muted?: boolean;
  removed?: boolean;
}

export type Patches = ReadonlyMap<string, RowPatch>;
export type FilterKey = "all" | "unread" | "pinned" | "muted";
export const FILTERS: readonly FilterKey[] = ["all", "unread", "pinned", "muted"];

/**
 * `next` is the whole list, or with `whole` false only the part of it
 * loaded: a removed row not among those may still be listed further on,
 * so it stays hidden.
 */
export function reconcilePatches(
  patches: Patches,
  previous: readonly ConversationRow[],
  next: readonly ConversationRow[],
  inFlight: ReadonlySet<string>,
  whole = true,
): Map<string, RowPatch> {
  const out = new Map<string, RowPatch>();
  if (patches.size === 0) return out;
  // Only the patched rows are looked up: a full map of a large list on
  // every load cost more than the rest of the reconciliation.
  const pick = (rows: readonly ConversationRow[]) => {
    const found = new Map<string, ConversationRow>();
    for (const r of rows) if (patches.has(r.id)) found.set(r.id, r);
    return found;
  };
  const prev = pick(previous);
  const now = pick(next);
  for (const [id, patch] of patches) {
    const busy = inFlight.has(id);
    if (patch.removed) {
      if (busy) {
        out.set(id, patch);
        continue;
      }
      const row = now.get(id);
      const before = prev.get(id);
      if (!row && !whole) {
        out.set(id, { removed: true });
        continue;
      }
      if (!row || !before || row.lastMessageAt > before.lastMessageAt) continue;
      out.set(id, { removed: true });
    } else if (busy) {
      out.set(id, patch);
    }
  }
  return out;
}

export function applyPatch(row: ConversationRow, p: RowPatch | undefined): ConversationRow {
  if (!p) return row;
  return {
    ...row,
    // Marked unread, the row shows it before the engine's count comes back.
    unread: p.read === true ? 0 : p.read === false ? Math.max(row.unread, 1) : row.unread,
    flagged: p.flagged ?? row.flagged,
    pinned: p.pinned ?? row.pinned,
    muted: p.muted ?? row.muted,
  };
}

// The row as shown with its patch, or null when the patch or the filter
// hides it.
function shownRow(r: ConversationRow, patches: Patches, filter: FilterKey, folderScope: boolean): ConversationRow | null {
  const p = patches.get(r.id);
  if (p?.removed) return null;
  const row = applyPatch(r, p);
  if (filter === "unread" && row.unread <= 0) return null;
  if (filter === "pinned" && !row.pinned) return null;
  if (filter === "muted" && !row.muted) return null;
  if (!folderScope && (filter === "all" || filter === "unread") && row.muted) return null;
  return row;
}

const listOrder = (a: ConversationRow, b: ConversationRow) => Number(b.pinned) - Number(a.pinned) || b.lastMessageAt - a.lastMessageAt;

export function shownRows(rows: readonly ConversationRow[], patches: Patches, filter: FilterKey, folderScope: boolean): ConversationRow[] {
  const out: ConversationRow[] = [];
  for (const r of rows) {
    const row = shownRow(r, patches, filter, folderScope);
    if (row) out.push(row);
  }
  return out.sort(listOrder);
}

/** A place of the whole list: its row once loaded. */
export type Slot = ConversationRow | undefined;

export interface ShownSlots {
  shown: Slot[];
  /** The place in the whole list of each shown slot. */
  at: number[];
}

/**
 * shownRows over a list loaded in parts: places not loaded stay where they
 * are, and each run of loaded rows is ordered within itself. The engine's
 * order is already the list's, so only a patch (a pin) moves a row, and
 * only among the rows loaded beside it; the reload after its command puts
 * it in its place.
 */
export function shownSlots(rows: readonly Slot[], patches: Patches, filter: FilterKey, folderScope: boolean): ShownSlots {
  const shown: Slot[] = [];
  const at: number[] = [];
  let run: { row: ConversationRow; at: number }[] = [];
  const endRun = () => {
    if (run.length === 0) return;
    // Array.prototype.sort is stable: equal rows keep the engine's order.
    run.sort((a, b) => listOrder(a.row, b.row));
    for (const r of run) {
      shown.push(r.row);
      at.push(r.at);
    }
    run = [];
  };
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i];
    if (r === undefined) {
      endRun();
      shown.push(undefined);
      at.push(i);
      continue;
    }
    const row = shownRow(r, patches, filter, folderScope);
    if (row) run.push({ row, at: i });
  }
  endRun();
  return { shown, at };
}

export type ListView = "loading" | "list" | "error" | "empty-inbox" | "empty-filtered";

export function listViewState(status: LoadStatus, shown: number, baseScope: boolean): ListView {
  if (status === "loading") return "loading";
  if (status === "error") return shown > 0 ? "list" : "error";
  if (shown === 0) return baseScope ? "empty-inbox" : "empty-filtered";
  return "list";
}

/** The move entries a folder offers, by its special use (none outside folders). */
export function moveEntries(specialUse: string | undefined): { archive: boolean; unarchive: boolean; spam: boolean; notSpam: boolean; restore: boolean; mute: boolean } {
  const u = specialUse ?? "";
  const noSpam = ["sent", "trash", "drafts"].includes(u);
  return {
    archive: !["sent", "trash", "junk", "drafts", "archive"].includes(u),
    unarchive: u === "archive",
    spam: !noSpam && u !== "junk",
    notSpam: !noSpam && u === "junk",
    restore: u === "trash",
    mute: !["sent", "junk", "drafts"].includes(u),
  };
}
