// The row actions of the conversation list: the change shows at once through
// a patch, the command follows, and a failure puts the row back.
import { useMemo } from "react";
import { backend, identityById } from "../bridge/backend";
import type { ConversationRow } from "../bridge/types";
import type { T } from "../i18n/t";
import type { Overlay } from "../shell/state";
import type { Toast } from "../shell/ToastProvider";
import { recordHandMark } from "../conversation/handUnread";
import { moveTargets, type MovePlace, type Verb } from "./moveChoice";
import type { RowPatch } from "./rows";
import { unreadTarget } from "./unreadChoice";

export { moveTargets, type Verb } from "./moveChoice";

const VERB_COMMAND: Record<Verb, (ids: string[]) => Promise<string[]>> = {
  archived: (ids) => backend.archive(ids),
  unarchived: (ids) => backend.unarchive(ids),
  spam: (ids) => backend.spam(ids),
  notSpam: (ids) => backend.notSpam(ids),
  deleted: (ids) => backend.delete(ids),
  restored: (ids) => backend.restore(ids),
};

export function runVerb(verb: Verb, ids: string[]): Promise<string[]> {
  return VERB_COMMAND[verb](ids);
}

/** Undoes every action side by side and says how it went. */
export async function undoAll(actionIds: readonly string[], toast: (t: Toast) => unknown, t: T): Promise<void> {
  const results = await Promise.all(actionIds.map((id) => backend.undoAction(id).catch(() => false)));
  const undone = results.filter(Boolean).length;
  if (actionIds.length > 0 && undone === 0) toast({ text: t("conversationList.undoFailed") });
  else if (undone < actionIds.length) toast({ text: t("conversationList.undoPartial") });
}

export interface ActionDeps {
  patch: (id: string, p: RowPatch | null) => void;
  toast: (t: Toast) => unknown;
  t: T;
  reload: () => void;
  inFlight: { enter(id: string): void; leave(id: string): void };
  selectConversation: (id: string | null) => void;
  selectedConversationId: string | null;
  openOverlay: (o: Overlay) => void;
  /** Where the list's moves are made from. */
  place: MovePlace;
}

export type ConversationActions = ReturnType<typeof useConversationActions>;

export function useConversationActions(d: ActionDeps) {
  const { patch, toast, t, reload, inFlight, selectConversation, selectedConversationId, openOverlay } = d;
  const placeFolderId = d.place.folderId;
  return useMemo(() => {
    const place: MovePlace = { folderId: placeFolderId };
    const failed = () => toast({ text: t("conversationList.actionFailed") });
    const guarded = async (id: string, undo: RowPatch | null, work: () => Promise<void>) => {
      inFlight.enter(id);
      try {
        await work();
      } catch {
        patch(id, undo);
        failed();
      } finally {
        inFlight.leave(id);
      }
    };
    const openDraftOrReply = async (row: ConversationRow) => {
      try {
        const draft = await backend.draftForConversation(row.id);
        openOverlay(draft ? { kind: "compose", mode: "edit", messageId: draft.id } : { kind: "compose", mode: "reply", conversationId: row.id });
      } catch {
        failed();
      }
    };
    const toggleMute = (row: ConversationRow): Promise<void> => {
      const muted = !row.muted;
      patch(row.id, { muted });
      return guarded(row.id, { muted: row.muted }, async () => {
        await backend.muteAndPush(row.id, muted);
        if (muted) {
          toast({
            text: t("conversationList.mutedHidden"),
            actionLabel: t("conversationList.actions.unmute"),
            onAction: () => void toggleMute({ ...row, muted: true }),
          });
        }
      });
    };
    return {
      toggleRead(row: ConversationRow): Promise<void> {
        const read = row.unread > 0;
        patch(row.id, { read });
        return guarded(row.id, { read: !read }, async () => {
          const messages = await backend.listMessages(row.id);
          const ids = read ? messages.filter((m) => !m.flags.includes("seen")).map((m) => m.id) : unreadTarget(messages, place);
          // Nothing here someone else wrote: the row stays as it was.
          if (!read && ids.length === 0) patch(row.id, { read: undefined });
          // The open view must not read again what the person just made unread.
          recordHandMark(row.id, ids, !read);
          if (ids.length > 0) await backend.markSeen(ids, read);
        });
      },
      toggleFlag(row: ConversationRow): Promise<void> {
        const flagged = !row.flagged;
        patch(row.id, { flagged });
        return guarded(row.id, { flagged: row.flagged }, async () => {
          const ids = (await backend.listMessages(row.id)).map((m) => m.id);
          if (ids.length > 0) await backend.setFlag(ids, flagged);
        });
      },
      togglePin(row: ConversationRow): Promise<void> {
        const pinned = !row.pinned;
        patch(row.id, { pinned });
        return guarded(row.id, { pinned: row.pinned }, () => backend.pin(row.id, pinned));
      },
      toggleMute,
      remove(row: ConversationRow, verb: Verb): Promise<void> {
        patch(row.id, { removed: true });
        if (selectedConversationId === row.id) selectConversation(null);
        return guarded(row.id, { removed: false }, async () => {
          const messages = await backend.listMessages(row.id);
          const ids = moveTargets(verb, messages, place);
          if (ids.length === 0) {
            // Nothing of it lies where the move is made from: it stays.
            if (messages.length > 0) patch(row.id, { removed: false });
            return;
          }
          const actions = await runVerb(verb, ids);
          toast({
            text: `${t(`conversationList.verb.${verb}`)}: ${identityById(row.identityId).name}`,
            actionLabel: t("common.undo"),
            onAction: () => {
              void (async () => {
                patch(row.id, { removed: false });
                await undoAll(actions, toast, t);
                reload();
              })();
            },
          });
        });
      },
      reply(row: ConversationRow): Promise<void> {
        selectConversation(row.id);
        return openDraftOrReply(row);
      },
      openDraft: openDraftOrReply,
    };
  }, [patch, toast, t, reload, inFlight, selectConversation, selectedConversationId, openOverlay, placeFolderId]);
}
