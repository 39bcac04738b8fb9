// The engine's events on "core://event", and the hooks built on them.
import { useEffect, useRef } from "react";
import { listen, subscription, type Unlisten } from "../platform/ipc";
import type { CoreEvent } from "./types";

export const CORE_EVENT = "core://event";

// Whatever arrives on the channel is checked: only an object with a type
// is an event.
function isCoreEvent(payload: unknown): payload is CoreEvent {
  return typeof payload === "object" && payload !== null && "type" in payload && typeof payload.type === "string";
}

export function subscribeCoreEvents(handler: (event: CoreEvent) => void): Unlisten {
  return subscription(
    listen<unknown>(CORE_EVENT, (payload) => {
      if (isCoreEvent(payload)) handler(payload);
    }),
  );
}

export function onSettingsChanged(callback: () => void): Unlisten {
  return subscribeCoreEvents((e) => {
    if (e.type === "settingsChanged") callback();
  });
}

const RELOAD_TYPES = new Set(["syncProgress", "newMessages", "folderUpdated", "actionApplied", "accountsChanged"]);

// Merging and splitting correspondents regroup conversations without an
// engine event; whoever runs them says so here, and the screens reload as
// after an event.
const localChanges = new Set<() => void>();

/** Tells every screen that reloads on engine events that its lists changed. */
export function notifyListsChanged(): void {
  for (const listener of [...localChanges]) listener();
}

/** Calls the latest `reload` `delay` ms after the last list-changing event. */
export function useCoreReload(reload: () => void, delay = 300): void {
  const latest = useRef(reload);
  latest.current = reload;
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const later = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        latest.current();
      }, delay);
    };
    const stop = subscribeCoreEvents((e) => {
      if (RELOAD_TYPES.has(e.type)) later();
    });
    localChanges.add(later);
    return () => {
      stop();
      localChanges.delete(later);
      if (timer) clearTimeout(timer);
    };
  }, [delay]);
}
