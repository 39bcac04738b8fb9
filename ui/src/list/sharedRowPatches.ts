// Marks made outside the list, in the open conversation, show on its row at
// once as the list's own do: through the patches of the list on screen
// (none on a phone, where the view stands alone), held while the command
// runs and put back when it fails.
import { useEffect } from "react";
import type { RowPatch } from "./rows";

interface RowPatcher {
  patch(id: string, p: RowPatch | null): void;
  inFlight: { enter(id: string): void; leave(id: string): void };
}

let onScreen: RowPatcher | null = null;

/** The list on screen lends its patches while it is mounted. */
export function useShareRowPatches(patch: RowPatcher["patch"], inFlight: RowPatcher["inFlight"]): void {
  useEffect(() => {
    const mine = { patch, inFlight };
    onScreen = mine;
    return () => {
      if (onScreen === mine) onScreen = null;
    };
  }, [patch, inFlight]);
}

/** Shows `patch` on the row while `work` runs; when it fails, `undo` goes on instead and the failure goes on to the caller. */
export async function withRowPatch(id: string, patch: RowPatch, undo: RowPatch, work: () => Promise<unknown>): Promise<void> {
  const list = onScreen;
  list?.patch(id, patch);
  list?.inFlight.enter(id);
  try {
    await work();
  } catch (e) {
    list?.patch(id, undo);
    throw e;
  } finally {
    list?.inFlight.leave(id);
  }
}
