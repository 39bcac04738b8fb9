import { useEffect, useRef, useState } from "react";
import { backend } from "../bridge/backend";
import type { ComposerDraft } from "../bridge/types";
import { playSentChime } from "../conversation/chime";
import { useLang } from "../i18n/LangProvider";
import type { T } from "../i18n/t";
import { useToast } from "../shell/ToastProvider";
import { hasLeft, type Life, type LifeEvent, type Phase } from "./lifeCycle";
import { useLatestCallback } from "../hooks/useLatest";
import type { Autosave } from "./useAutosave";
import { watchSend, type SendWatch } from "./sendOutcome";

export const RESULT_TOAST_MS = 2500;
// A send the server has not taken by then waits in the outbox for the next
// attempt (a server that said "try later", a broken connection): the toast
// says so instead of waiting on. Long enough for a slow server's whole
// submission; a refusal comes back at once.
export const QUEUED_NOTICE_MS = 30_000;

type ToastApi = ReturnType<typeof useToast>;

/**
 * The undo window is over: "Отправляется…" until the engine reports the
 * send, then "Отправлено" once the server has taken the message, or the
 * failure. `id` is a toast to take over.
 */
function announce(toast: ToastApi, t: T, watch: SendWatch, id?: number) {
  const sending = { text: t("compose.sending"), duration: 0 };
  const shown = id ?? toast.show(sending);
  if (id !== undefined) toast.replace(id, sending);
  const queued = setTimeout(() => toast.replace(shown, { text: t("compose.queued") }), QUEUED_NOTICE_MS);
  watch.onOutcome((outcome) => {
    clearTimeout(queued);
    if (outcome === "sent") {
      playSentChime();
      toast.replace(shown, { text: t("compose.sent"), duration: RESULT_TOAST_MS });
    } else toast.replace(shown, { text: t("compose.sendFailed") });
  });
}

/** The undo window of a send whose composer has gone lives on in a toast. */
function handOverUndo(toast: ToastApi, t: T, action: string, endsAt: number, watch: SendWatch) {
  const left = endsAt - Date.now();
  if (left <= 0) {
    announce(toast, t, watch);
    return;
  }
  let pressed = false;
  const id = toast.show({
    text: t("compose.sending"),
    actionLabel: t("common.undo"),
    countdownSec: Math.ceil(left / 1000),
    duration: left,
    onAction: () => {
      pressed = true;
      watch.stop();
      void backend.cancelSend(action).then(
        (ok) => toast.show({ text: t(ok ? "compose.sendCancelled" : "compose.cancelTooLate"), duration: RESULT_TOAST_MS }),
        () => toast.show({ text: t("compose.cancelTooLate"), duration: RESULT_TOAST_MS }),
      );
    },
  });
  setTimeout(() => {
    if (!pressed) announce(toast, t, watch, id);
  }, left);
}

interface SendArgs {
  life: { readonly current: Life };
  dispatch: (event: LifeEvent) => void;
  /** The form as a draft, as it is now. */
  input: () => ComposerDraft;
  autosave: Autosave;
  sendDelaySec: number;
  /** Closes this composer's request (and no newer one). */
  closeOwn: () => void;
}

/**
 * Sending with its undo window, withdrawing, and leaving the composer. The
 * life cycle's phase says what each step may still do: a send finishing
 * after the composer went ends in a toast, and leaving in the undo window
 * hands the window to a toast.
 */
export function useSend({ life, dispatch, input, autosave, sendDelaySec, closeOwn }: SendArgs) {
  const { t } = useLang();
  const toast = useToast();
  // Read afresh after every await: the phase may have moved meanwhile.
  const phaseNow = (): Phase => life.current.phase;
  const [countdown, setCountdown] = useState(0);
  const countdownTimer = useRef<ReturnType<typeof setInterval> | null>(null);
  const completionTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The engine's word on the send made last; none before a send.
  const watch = useRef<SendWatch | null>(null);

  const stopTimers = () => {
    if (countdownTimer.current) clearInterval(countdownTimer.current);
    if (completionTimer.current) clearTimeout(completionTimer.current);
    countdownTimer.current = null;
    completionTimer.current = null;
  };

  const told = () => {
    if (watch.current) announce(toast, t, watch.current);
  };
  const closedAndTold = () => {
    closeOwn();
    told();
  };

  const openUndoWindow = () => {
    setCountdown(sendDelaySec);
    countdownTimer.current = setInterval(() => setCountdown((n) => (n > 0 ? n - 1 : 0)), 1000);
    completionTimer.current = setTimeout(() => {
      stopTimers();
      if (phaseNow().name !== "pending") return;
      dispatch({ type: "windowEnded" });
      closedAndTold();
    }, sendDelaySec * 1000);
  };

  /** Sends the form (checked by the caller) once a running draft save has settled. */
  const send = async () => {
    if (phaseNow().name !== "editing") return;
    autosave.cancel();
    dispatch({ type: "sendPressed" });
    await autosave.settle();
    const draft = input();
    let action: string;
    const sent = watchSend();
    try {
      action = await backend.send(draft, sendDelaySec, true);
    } catch {
      sent.stop();
      const left = hasLeft(phaseNow());
      dispatch({ type: "sendRefused" });
      toast.show({ text: t("compose.sendFailed") });
      // The composer went while the send ran: what was sent must not be
      // lost with it.
      if (left) void backend.saveDraft(draft).catch(() => toast.show({ text: t("compose.draftSaveFailed") }));
      return;
    }
    sent.claim(action);
    watch.current = sent;
    const endsAt = Date.now() + sendDelaySec * 1000;
    const left = hasLeft(phaseNow());
    dispatch({ type: "sendAccepted", action, endsAt, undoable: sendDelaySec > 0 });
    const phase = phaseNow();
    if (phase.name === "pending") openUndoWindow();
    // Closed (or replaced) while the send ran: the send ends in a toast.
    else if (phase.name === "handedOver") handOverUndo(toast, t, action, endsAt, sent);
    else if (left) told();
    else closedAndTold();
  };

  const undo = async () => {
    const phase = phaseNow();
    if (phase.name !== "pending") return;
    stopTimers();
    dispatch({ type: "undoPressed" });
    let ok = false;
    try {
      ok = await backend.cancelSend(phase.action);
    } catch {
      ok = false;
    }
    // Withdrawn, or too late to say more than that it cannot be.
    watch.current?.stop();
    watch.current = null;
    if (ok) {
      dispatch({ type: "withdrawn" });
      toast.show({ text: t("compose.sendCancelled"), duration: RESULT_TOAST_MS });
    } else {
      dispatch({ type: "withdrawRefused" });
      closeOwn();
      toast.show({ text: t("compose.cancelTooLate"), duration: RESULT_TOAST_MS });
    }
  };

  /**
   * What leaving the composer does, whether the person closed it or another
   * compose request took its place: an open undo window goes to a toast; a
   * send still running ends on its own (see send); else a draft that changed
   * or that only this machine holds is saved and queued for upload.
   */
  const leave = async () => {
    const phase = phaseNow();
    if (hasLeft(phase)) return;
    dispatch({ type: "left" });
    autosave.cancel();
    if (phase.name !== "editing") {
      stopTimers();
      if (phase.name === "pending" && watch.current) handOverUndo(toast, t, phase.action, phase.endsAt, watch.current);
      return;
    }
    await autosave.settle();
    // Unsaved changes, or a draft the autosave kept on this machine only:
    // the draft is saved and its upload queued, once.
    if (life.current.changed || life.current.uploadOwed) {
      dispatch({ type: "draftTaken" });
      try {
        await backend.saveDraft(input());
      } catch {
        toast.show({ text: t("compose.draftSaveFailed") });
      }
    }
  };
  const leaveLater = useLatestCallback(leave);

  useEffect(() => {
    dispatch({ type: "opened" });
    return () => void leaveLater();
  }, [dispatch, leaveLater]);

  return {
    countdown,
    send,
    undo,
    /** The dialog's own close: Escape, a click outside, the close button. */
    close: async () => {
      if (hasLeft(phaseNow())) return;
      await leave();
      closeOwn();
    },
  };
}
