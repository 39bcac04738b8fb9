// What the shell does on the engine's events: connection states, settings
// and accounts changed elsewhere, the syncing flag, replaced drafts, and
// errors shown as toasts.
import { useEffect, useMemo, useRef, type Dispatch } from "react";
import { backend } from "../bridge/backend";
import { subscribeCoreEvents } from "../bridge/events";
import type { CoreEvent } from "../bridge/types";
import { useLatest } from "../hooks/useLatest";
import type { ShellAction } from "./appReducer";
import { useToast } from "./ToastProvider";

export const SYNCING_TAIL_MS = 2500;
export const ERROR_REPEAT_MS = 6000;

export interface DraftReplacements {
  /** The draft a send replaces, deleted once that send is applied. */
  schedule(actionId: string, draftMessageId: string): void;
  applied(actionId: string, ok: boolean): void;
}

export function useDraftReplacements(): DraftReplacements {
  // Send action id → the draft it replaces.
  const drafts = useRef(new Map<string, string>());
  return useMemo(
    () => ({
      schedule: (actionId, draftId) => {
        drafts.current.set(actionId, draftId);
      },
      applied: (actionId, ok) => {
        const draft = drafts.current.get(actionId);
        if (draft === undefined) return;
        drafts.current.delete(actionId);
        if (!ok) return;
        for (const [action, d] of drafts.current) if (d === draft) drafts.current.delete(action);
        backend.delete([draft]).catch(() => {});
      },
    }),
    [],
  );
}

/** `syncing` stays on while progress comes, and goes off a tail after the last. */
function syncingTail(setSyncing: (on: boolean) => void) {
  let lastProgress = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    progress() {
      lastProgress = Date.now();
      setSyncing(true);
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        setSyncing(Date.now() - lastProgress < SYNCING_TAIL_MS);
      }, SYNCING_TAIL_MS);
    },
    stop() {
      if (timer) clearTimeout(timer);
    },
  };
}

/** Whether an error text is new enough to show: the same text shows once per repeat window. */
function errorRepeats() {
  const shownAt = new Map<string, number>();
  return (message: string): boolean => {
    const now = Date.now();
    const last = shownAt.get(message);
    if (last !== undefined && now - last < ERROR_REPEAT_MS) return false;
    shownAt.set(message, now);
    return true;
  };
}

export function useEngineEvents(dispatch: Dispatch<ShellAction>, readSettings: () => Promise<void>, drafts: DraftReplacements): void {
  const toast = useLatest(useToast());
  useEffect(() => {
    let alive = true;
    const syncing = syncingTail((on) => {
      if (alive) dispatch({ type: "syncingChanged", syncing: on });
    });
    const fresh = errorRepeats();
    const onEvent = (e: CoreEvent) => {
      switch (e.type) {
        case "connectionState":
          if (typeof e.accountId === "string" && typeof e.online === "boolean") dispatch({ type: "connectionChanged", accountId: e.accountId, online: e.online });
          break;
        case "settingsChanged":
          void readSettings();
          break;
        case "accountsChanged":
          void backend.listAccounts().then(
            (accounts) => {
              if (alive) dispatch({ type: "accountsListed", ids: accounts.map((a) => a.id) });
            },
            () => {},
          );
          break;
        case "syncProgress":
          syncing.progress();
          break;
        case "actionApplied":
          if (typeof e.actionId === "string") drafts.applied(e.actionId, e.ok === true);
          break;
        case "error":
          if (typeof e.message === "string" && e.message !== "" && fresh(e.message)) toast.current.show({ text: e.message });
          break;
      }
    };
    const stop = subscribeCoreEvents(onEvent);
    return () => {
      alive = false;
      stop();
      syncing.stop();
    };
  }, [dispatch, readSettings, drafts, toast]);
}
