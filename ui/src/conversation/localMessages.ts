// Outgoing messages the quick reply shows in the timeline before the engine
// lists their sent copies, and what the engine's actionApplied events do
// to them.
//
// The engine reports a send as applied twice: once when it is queued (or
// put back for a retry) and once when the outbox has delivered it. Only the
// second one means "sent", so each message counts the queue
// acknowledgements it still expects; an acknowledgement that arrives before
// the send command has answered with its id is remembered until the id is
// claimed.
import { useCallback, useEffect, useReducer, useRef } from "react";
import { subscribeCoreEvents } from "../bridge/events";
import type { ComposerDraft } from "../bridge/types";
import type { LocalMessage } from "./MessageCard";

export interface OutgoingMessage extends LocalMessage {
  draft: ComposerDraft;
  /** Queue acknowledgements still to come before an ok means delivered. */
  acks: number;
}

export function localMessageId(conversationId: string, now: number): string {
  return `local-${conversationId}-out-${now}`;
}

/** Keeps the first `count` messages that are neither sending nor failed out of the list. */
export function dropDelivered(list: readonly OutgoingMessage[], count: number): { kept: OutgoingMessage[]; dropped: number } {
  let dropped = 0;
  const kept = list.filter((m) => {
    if (dropped < count && !m.sending && !m.sendFailed) {
      dropped++;
      return false;
    }
    return true;
  });
  return { kept, dropped };
}

export interface LocalLabels {
  now: string;
  failed: string;
}

// One empty list for every conversation without local messages, so views
// that memoise on the list see no change.
const NONE: OutgoingMessage[] = [];

export interface LocalStore {
  of(conversationId: string): OutgoingMessage[];
  byActionId(actionId: string): OutgoingMessage | undefined;
  add(m: OutgoingMessage): void;
  remove(id: string): void;
  update(id: string, patch: Partial<OutgoingMessage>): void;
  /** The send answered with `actionId`. */
  claim(id: string, actionId: string): void;
  /** A cancel_send for `actionId` is about to run: its failure event waits for the answer. */
  beginWithdraw(actionId: string): void;
  /** The cancel answered; on false a failure that came meanwhile stands. */
  endWithdraw(actionId: string, withdrawn: boolean): void;
  /**
   * The conversation's list now holds `outgoing` outgoing messages; the
   * growth since its last list (also from before it was left and opened
   * again) stands for delivered messages whose sent copies arrived.
   */
  listed(conversationId: string, outgoing: number): void;
}

const REMEMBERED_UNCLAIMED = 200;

export function useLocalMessages(labels: LocalLabels, onSent: (m: OutgoingMessage) => void, onFailed: (m: OutgoingMessage) => void): LocalStore {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const store = useRef(new Map<string, OutgoingMessage[]>());
  const unclaimed = useRef(new Map<string, number>());
  const withdrawing = useRef(new Map<string, boolean>());
  const withdrawn = useRef(new Set<string>());
  const counts = useRef(new Map<string, { outgoing: number; owed: number }>());
  const latest = useRef({ labels, onSent, onFailed });
  latest.current = { labels, onSent, onFailed };

  const set = useCallback((conversationId: string, list: OutgoingMessage[]) => {
    if (list.length === 0) store.current.delete(conversationId);
    else store.current.set(conversationId, list);
    rerender();
  }, []);

  const patchWhere = useCallback(
    (pred: (m: OutgoingMessage) => boolean, patch: (m: OutgoingMessage) => Partial<OutgoingMessage>): OutgoingMessage[] => {
      const changed: OutgoingMessage[] = [];
      for (const [conv, list] of store.current) {
        if (!list.some(pred)) continue;
        store.current.set(
          conv,
          list.map((m) => {
            if (!pred(m)) return m;
            const next = { ...m, ...patch(m) };
            changed.push(next);
            return next;
          }),
        );
      }
      if (changed.length > 0) rerender();
      return changed;
    },
    [],
  );

  const fail = useCallback(
    (actionId: string) => {
      const { labels: l, onFailed: failed } = latest.current;
      const hit = patchWhere(
        (m) => m.actionId === actionId,
        () => ({ sending: false, sendFailed: true, flags: [], timeLabel: l.failed, acks: 0 }),
      );
      if (hit[0]) failed(hit[0]);
    },
    [patchWhere],
  );

  const delivered = useCallback(
    (actionId: string) => {
      const { labels: l, onSent: sent } = latest.current;
      const hit = patchWhere(
        (m) => m.actionId === actionId,
        (m) =>
          m.acks > 0 ? { acks: m.acks - 1 } : { sending: false, sendFailed: false, flags: ["seen"], timeLabel: l.now },
      );
      const done = hit.find((m) => !m.sending && !m.sendFailed);
      if (done) sent(done);
    },
    [patchWhere],
  );

  useEffect(
    () =>
      subscribeCoreEvents((e) => {
        if (e.type !== "actionApplied" || typeof e.actionId !== "string" || typeof e.ok !== "boolean") return;
        const id = e.actionId;
        if (!e.ok) {
          if (withdrawing.current.has(id)) {
            withdrawing.current.set(id, true);
            return;
          }
          if (withdrawn.current.has(id)) return;
          fail(id);
          return;
        }
        const known = [...store.current.values()].some((l) => l.some((m) => m.actionId === id));
        if (known) {
          delivered(id);
          return;
        }
        const seen = unclaimed.current;
        seen.set(id, (seen.get(id) ?? 0) + 1);
        if (seen.size > REMEMBERED_UNCLAIMED) seen.delete(seen.keys().next().value!);
      }),
    [fail, delivered],
  );

  const find = (id: string): [string, OutgoingMessage[]] | undefined => {
    for (const entry of store.current) if (entry[1].some((m) => m.id === id)) return entry;
    return undefined;
  };

  return {
    of: (conversationId) => store.current.get(conversationId) ?? NONE,
    byActionId: (actionId) => {
      for (const list of store.current.values()) {
        const m = list.find((x) => x.actionId === actionId);
        if (m) return m;
      }
      return undefined;
    },
    add: (m) => set(m.conversationId, [...(store.current.get(m.conversationId) ?? []), m]),
    remove: (id) => {
      const entry = find(id);
      if (entry) set(entry[0], entry[1].filter((m) => m.id !== id));
    },
    update: (id, patch) => {
      patchWhere((m) => m.id === id, () => patch);
    },
    claim: (id, actionId) => {
      const early = unclaimed.current.get(actionId) ?? 0;
      unclaimed.current.delete(actionId);
      patchWhere((m) => m.id === id, () => ({ actionId, acks: 1 }));
      for (let i = 0; i < early; i++) delivered(actionId);
    },
    beginWithdraw: (actionId) => {
      withdrawing.current.set(actionId, false);
    },
    endWithdraw: (actionId, ok) => {
      const failedMeanwhile = withdrawing.current.get(actionId) ?? false;
      withdrawing.current.delete(actionId);
      if (ok) withdrawn.current.add(actionId);
      else if (failedMeanwhile) fail(actionId);
    },
    listed: (conversationId, outgoing) => {
      const before = counts.current.get(conversationId);
      if (!before) {
        counts.current.set(conversationId, { outgoing, owed: 0 });
        return;
      }
      // A sent copy can be listed a moment before its delivery is
      // reported; while a message is still on its way the debt waits for it.
      const owed = before.owed + Math.max(0, outgoing - before.outgoing);
      const list = store.current.get(conversationId) ?? [];
      const { kept, dropped } = dropDelivered(list, owed);
      const onItsWay = kept.some((m) => m.sending);
      counts.current.set(conversationId, { outgoing, owed: onItsWay ? owed - dropped : 0 });
      if (dropped > 0) set(conversationId, kept);
    },
  };
}
