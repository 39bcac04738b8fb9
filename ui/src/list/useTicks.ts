import { useCallback, useEffect, useMemo, useState } from "react";

/**
 * The conversations ticked for a bulk action. Ticking every row ticks the
 * whole list, also the places not loaded yet: then `ids` holds the rows
 * unticked since, so a list of any length is ticked without knowing its ids.
 */
export interface Ticks {
  all: boolean;
  ids: ReadonlySet<string>;
}

export const NO_TICKS: Ticks = { all: false, ids: new Set() };

export function isTicked(t: Ticks, id: string): boolean {
  return t.all !== t.ids.has(id);
}

/** The ticks with `id` turned over. */
export function toggled(t: Ticks, id: string): Ticks {
  const ids = new Set(t.ids);
  if (ids.has(id)) ids.delete(id);
  else ids.add(id);
  return { all: t.all, ids };
}

/** How many of a list of `length` places are ticked; `shownIds` are the loaded rows among them. */
export function tickedCount(t: Ticks, length: number, shownIds: Iterable<string>): number {
  let listed = 0;
  for (const id of shownIds) if (t.ids.has(id)) listed += 1;
  return t.all ? length - listed : listed;
}

/** The conversations ticked for a bulk action; another place or filter starts with none. */
export function useTicks(place: string, filter: string) {
  const [ticks, setTicks] = useState<Ticks>(NO_TICKS);
  useEffect(() => {
    setTicks(NO_TICKS);
  }, [place, filter]);
  const toggle = useCallback((id: string) => setTicks((t) => toggled(t, id)), []);
  const tickAll = useCallback(() => setTicks({ all: true, ids: new Set() }), []);
  const clear = useCallback(() => setTicks(NO_TICKS), []);
  const has = useCallback((id: string) => isTicked(ticks, id), [ticks]);
  return useMemo(() => ({ ticks, has, toggle, tickAll, clear }), [ticks, has, toggle, tickAll, clear]);
}
