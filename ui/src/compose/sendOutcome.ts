// How a composed send ended, from the engine's actionApplied events. The
// engine reports a send as applied twice: once when it is queued and once
// when the server has taken the message; a report that is not ok means it
// failed (or was withdrawn, which the composer handles itself). The first
// report can reach the page before the send command answers with the id,
// so the watch listens from before the command is made.
import { subscribeCoreEvents } from "../bridge/events";

export type SendOutcome = "sent" | "failed";

export interface SendWatch {
  /** The send command answered with the action id. */
  claim(actionId: string): void;
  /** `then` runs once, when the outcome is known (at once when it already is). */
  onOutcome(then: (outcome: SendOutcome) => void): void;
  /** No more interest: the send was refused or withdrawn. */
  stop(): void;
}

export function watchSend(): SendWatch {
  const early: { actionId: string; ok: boolean }[] = [];
  let action: string | null = null;
  let acks = 0;
  let outcome: SendOutcome | null = null;
  let then: ((o: SendOutcome) => void) | null = null;

  const settle = (o: SendOutcome) => {
    if (outcome) return;
    outcome = o;
    unsubscribe();
    if (then) then(o);
  };
  const take = (ok: boolean) => {
    if (!ok) settle("failed");
    else if (acks === 0) acks = 1;
    else settle("sent");
  };
  const unsubscribe = subscribeCoreEvents((e) => {
    if (e.type !== "actionApplied" || typeof e.actionId !== "string" || typeof e.ok !== "boolean") return;
    if (action === null) early.push({ actionId: e.actionId, ok: e.ok });
    else if (e.actionId === action) take(e.ok);
  });

  return {
    claim(actionId) {
      action = actionId;
      for (const e of early.splice(0)) if (e.actionId === actionId) take(e.ok);
    },
    onOutcome(next) {
      then = next;
      if (outcome) next(outcome);
    },
    stop() {
      then = null;
      unsubscribe();
    },
  };
}
