import { useEffect, useMemo, useRef } from "react";
import { parseAddressList, type Recipient } from "./address";
import type { NewAttachment } from "./draft";
import type { Life, LifeEvent } from "./lifeCycle";

export const AUTOSAVE_MS = 1500;

/** The parts of the form whose change starts the autosave (a new alias alone does not). */
export interface Watched {
  accountId: string | null;
  recipients: readonly Recipient[];
  ccText: string;
  subject: string;
  text: string;
  html: string;
  inReplyTo: string | null;
  references: readonly string[];
  attachments: readonly NewAttachment[];
}

export interface Autosave {
  /** Waits until no draft save is running. */
  settle(): Promise<void>;
  /** Drops a save that waits for its timer. */
  cancel(): void;
}

/**
 * Keeps the draft on this machine 1.5 s after the person's last change,
 * while the form is theirs to edit (`armed`) and holds anything at all.
 * `saveLocal` saves the form as it is then. One save runs at a time: the
 * next waits for it, so two saves never race to create two drafts.
 */
export function useAutosave(
  watched: Watched,
  armed: boolean,
  life: { readonly current: Life },
  dispatch: (event: LifeEvent) => void,
  saveLocal: () => Promise<void>,
): Autosave {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const running = useRef<Promise<void> | null>(null);
  const autosave = useMemo<Autosave>(
    () => ({
      settle: async () => {
        while (running.current) await running.current.catch(() => {});
      },
      cancel: () => {
        if (timer.current) clearTimeout(timer.current);
        timer.current = null;
      },
    }),
    [],
  );

  const { accountId, recipients, ccText, subject, text, html, inReplyTo, references, attachments } = watched;
  useEffect(() => {
    if (!accountId || !armed) return;
    const empty = recipients.length === 0 && ccText.trim() === "" && subject.trim() === "" && text.trim() === "" && attachments.length === 0;
    if (empty) return;
    autosave.cancel();
    if (parseAddressList(ccText).invalid.length > 0) {
      dispatch({ type: "autosaveHeld" });
      return;
    }
    dispatch({ type: "autosaveArmed" });
    timer.current = setTimeout(() => {
      timer.current = null;
      void (async () => {
        await autosave.settle();
        if (life.current.phase.name !== "editing") return;
        const job = saveLocal();
        running.current = job;
        try {
          await job;
          dispatch({ type: "draftKept" });
        } catch {
          dispatch({ type: "draftKeepFailed" });
        } finally {
          if (running.current === job) running.current = null;
        }
      })();
    }, AUTOSAVE_MS);
  }, [accountId, armed, recipients, ccText, subject, text, html, inReplyTo, references, attachments, autosave, life, dispatch, saveLocal]);

  return autosave;
}
