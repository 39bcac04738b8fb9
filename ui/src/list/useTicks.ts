import { useCallback, useEffect, useState } from "react";

/** The conversations ticked for a bulk action; another place or filter starts with none. */
export function useTicks(place: string, filter: string) {
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  useEffect(() => {
    setTicked(new Set());
  }, [place, filter]);
  const toggle = useCallback((id: string) => {
    setTicked((s) => {
      const n = new Set(s);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      return n;
    });
  }, []);
  return { ticked, setTicked, toggle };
}
