// The composer's life: the form being edited and its draft kept, a send on
// its way (inside its undo window, or being withdrawn), and the end of the
// composer. One pure reducer holds it; the composer's effects and callbacks
// read the phase it is in.
import { useCallback, useReducer, useRef } from "react";

export type Phase =
  /** The form is the person's: edits are autosaved. */
  | { name: "editing" }
  /**
   * Send was pressed: a running draft save settles, then the engine takes
   * the message. `left`: the composer went meanwhile, so the send's ending
   * decides what follows (a toast, or the draft saved).
   */
  | { name: "sending"; left: boolean }
  /** The engine holds the message `action` until `endsAt`: Undo can still withdraw it. */
  | { name: "pending"; action: string; endsAt: number }
  /** Undo was pressed and the engine has not answered yet; `left` as for sending. */
  | { name: "withdrawing"; action: string; left: boolean }
  /** The message went, or could no longer be withdrawn: the composer closes. */
  | { name: "sent" }
  /** The composer went inside the undo window: a toast carries the window on. */
  | { name: "handedOver"; action: string; endsAt: number }
  /** The composer went with no send under way. */
  | { name: "closed" };

export type DraftStatus = "idle" | "saving" | "saved";

export interface Life {
  phase: Phase;
  /** The person has edited the form: only then is a draft saved. */
  touched: boolean;
  /** The form changed since the last completed save. */
  changed: boolean;
  /** The autosave kept the draft on this machine only: leaving saves it again to queue the upload. */
  uploadOwed: boolean;
  /** What the footer says of the draft. */
  draft: DraftStatus;
}

export type LifeEvent =
  /** The composer is on screen (again, after a remount). */
  | { type: "opened" }
  /** The person changed the form. */
  | { type: "edited" }
  /** Changes wait for the autosave's timer. */
  | { type: "autosaveArmed" }
  /** Changes wait, but the form cannot be saved as it stands. */
  | { type: "autosaveHeld" }
  /** The autosave kept the draft on this machine. */
  | { type: "draftKept" }
  | { type: "draftKeepFailed" }
  /** Leaving takes the draft to save it and queue its upload. */
  | { type: "draftTaken" }
  | { type: "sendPressed" }
  /** The engine took the message; `undoable` when the settings give it an undo window. */
  | { type: "sendAccepted"; action: string; endsAt: number; undoable: boolean }
  | { type: "sendRefused" }
  | { type: "undoPressed" }
  /** The engine withdrew the send. */
  | { type: "withdrawn" }
  /** The engine could no longer withdraw it. */
  | { type: "withdrawRefused" }
  /** The undo window ran out. */
  | { type: "windowEnded" }
  /** The composer is going: closed by the person or replaced by another request. */
  | { type: "left" };

export const START: Life = { phase: { name: "editing" }, touched: false, changed: false, uploadOwed: false, draft: "idle" };

/** Whether the composer has gone (or is going), whatever its send still does. */
export function hasLeft(phase: Phase): boolean {
  switch (phase.name) {
    case "editing":
    case "pending":
      return false;
    case "sending":
    case "withdrawing":
      return phase.left;
    default:
      return true;
  }
}

function nextPhase(phase: Phase, event: LifeEvent): Phase {
  switch (event.type) {
    case "opened":
      return phase.name === "closed" ? { name: "editing" } : phase;
    case "sendPressed":
      return phase.name === "editing" ? { name: "sending", left: false } : phase;
    case "sendAccepted":
      if (phase.name !== "sending") return phase;
      if (!event.undoable) return { name: "sent" };
      return { name: phase.left ? "handedOver" : "pending", action: event.action, endsAt: event.endsAt };
    case "sendRefused":
      if (phase.name !== "sending") return phase;
      return phase.left ? { name: "closed" } : { name: "editing" };
    case "undoPressed":
      return phase.name === "pending" ? { name: "withdrawing", action: phase.action, left: false } : phase;
    case "withdrawn":
      if (phase.name !== "withdrawing") return phase;
      return phase.left ? { name: "closed" } : { name: "editing" };
    case "withdrawRefused":
      return phase.name === "withdrawing" ? { name: "sent" } : phase;
    case "windowEnded":
      return phase.name === "pending" ? { name: "sent" } : phase;
    case "left":
      switch (phase.name) {
        case "editing":
          return { name: "closed" };
        case "pending":
          return { name: "handedOver", action: phase.action, endsAt: phase.endsAt };
        case "sending":
        case "withdrawing":
          return phase.left ? phase : { ...phase, left: true };
        default:
          return phase;
      }
    default:
      return phase;
  }
}

function nextDraft(life: Life, event: LifeEvent): Omit<Life, "phase"> {
  const { phase, ...draft } = life;
  switch (event.type) {
    case "edited":
      return { ...draft, touched: true };
    case "autosaveArmed":
    case "autosaveHeld":
      if (phase.name !== "editing") return draft;
      return { ...draft, changed: true, draft: event.type === "autosaveArmed" ? "saving" : "idle" };
    case "draftKept":
      return { ...draft, changed: false, uploadOwed: true, draft: hasLeft(phase) ? draft.draft : "saved" };
    case "draftKeepFailed":
      return hasLeft(phase) ? draft : { ...draft, draft: "idle" };
    case "draftTaken":
      return { ...draft, changed: false, uploadOwed: false };
    default:
      return draft;
  }
}

const sameDraft = (a: Omit<Life, "phase">, b: Omit<Life, "phase">) =>
  a.touched === b.touched && a.changed === b.changed && a.uploadOwed === b.uploadOwed && a.draft === b.draft;

/** The life after `event`; the same object when the event changes nothing. */
export function lifeCycle(life: Life, event: LifeEvent): Life {
  const phase = nextPhase(life.phase, event);
  const draft = nextDraft(life, event);
  if (phase === life.phase && sameDraft(draft, life)) return life;
  return { phase, ...draft };
}

/**
 * The composer's life as React state, with `now`: the life as of the last
 * event, for callbacks that run after an await (or after the composer has
 * gone) and must not act on the life of an older render.
 */
export function useLife(): [Life, (event: LifeEvent) => void, { readonly current: Life }] {
  const [life, apply] = useReducer(lifeCycle, START);
  const now = useRef(START);
  const dispatch = useCallback((event: LifeEvent) => {
    now.current = lifeCycle(now.current, event);
    apply(event);
  }, []);
  return [life, dispatch, now];
}
