// The page's copy of a long list the engine gives a range at a time: every
// place of the list, with the rows of the ranges loaded so far, and which of
// them came since the list last changed.

// Ranges start and end on pages of this many rows: a few screens, so that a
// scroll asks again only every few seconds and each answer stays small
// however long the list is.
export const RANGE_PAGE = 200;
// The most rows the engine gives in one range.
export const RANGE_LIMIT = 1000;

export interface Range {
  offset: number;
  limit: number;
}

export interface Loaded<T> {
  /** Every place of the list, with its row where one was loaded. */
  slots: (T | undefined)[];
  /** The pages loaded since the list was last reloaded: the others may be stale. */
  fresh: ReadonlySet<number>;
}

export const NOTHING_LOADED: Loaded<never> = { slots: [], fresh: new Set() };

/** The pages around places `from` to `to`, as one range the engine gives at once. */
export function rangeAround(from: number, to: number): Range {
  const offset = Math.floor(Math.max(0, from) / RANGE_PAGE) * RANGE_PAGE;
  const end = (Math.floor(Math.max(from, to) / RANGE_PAGE) + 1) * RANGE_PAGE;
  return { offset, limit: Math.min(RANGE_LIMIT, end - offset) };
}

/**
 * `loaded` with the rows of a range from `offset` of a list of `total`
 * places. A list of another length has changed throughout: only this range
 * is kept. After a reload (`reloaded`) the rows loaded before stay where
 * they are, shown until their pages are asked for again.
 */
export function withRange<T>(loaded: Loaded<T>, total: number, offset: number, rows: readonly T[], reloaded: boolean): Loaded<T> {
  const sameLength = loaded.slots.length === total;
  const slots = sameLength ? loaded.slots.slice() : new Array<T | undefined>(total).fill(undefined);
  const fresh = new Set(sameLength && !reloaded ? loaded.fresh : []);
  const end = Math.min(total, offset + rows.length);
  for (let i = offset; i < end; i++) slots[i] = rows[i - offset];
  // A page counts as loaded when the range held all of it that the list has.
  for (let page = Math.ceil(offset / RANGE_PAGE); page * RANGE_PAGE < total; page++) {
    const pageEnd = Math.min(total, (page + 1) * RANGE_PAGE);
    if (pageEnd > end) break;
    fresh.add(page);
  }
  return { slots, fresh };
}

/** The range to ask for so that places `from` to `to` are all fresh, or null when they are. */
export function wanted<T>(loaded: Loaded<T>, from: number, to: number): Range | null {
  const last = Math.min(to, loaded.slots.length - 1);
  let first = -1;
  let end = -1;
  for (let page = Math.floor(Math.max(0, from) / RANGE_PAGE); page * RANGE_PAGE <= last; page++) {
    if (loaded.fresh.has(page)) continue;
    if (first < 0) first = page;
    end = page;
  }
  if (first < 0) return null;
  return rangeAround(first * RANGE_PAGE, end * RANGE_PAGE);
}
