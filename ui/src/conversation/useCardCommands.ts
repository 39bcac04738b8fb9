// What the cards ask of the view: replies (to the conversation's draft when
// it has one) and the retry of a send that failed.
import { backend } from "../bridge/backend";
import type { Message } from "../bridge/types";
import { holdTyping } from "../compose/typeAhead";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import type { LocalStore, OutgoingMessage } from "./localMessages";
import { isLocal, type ReplyKind } from "./MessageCard";

export function useCardCommands(locals: LocalStore) {
  const { t } = useLang();
  const toast = useToast();
  const { openOverlay, sendDelaySec } = useApp();

  const reply = async (m: Message, kind: ReplyKind) => {
    if (kind === "forward") {
      openOverlay({ kind: "compose", mode: "forward", conversationId: m.conversationId, messageId: m.id });
      return;
    }
    holdTyping();
    try {
      const draft = await backend.draftForConversation(m.conversationId);
      openOverlay(draft ? { kind: "compose", mode: "edit", messageId: draft.id } : { kind: "compose", mode: kind, conversationId: m.conversationId, messageId: m.id });
    } catch {
      openOverlay({ kind: "compose", mode: kind, conversationId: m.conversationId, messageId: m.id });
    }
  };

  // A failed message goes back into its own outbox row when the engine
  // still holds it, so the outbox never keeps a second copy; a row that is
  // gone (discarded meanwhile) is sent anew from the kept draft.
  const retry = async (m: OutgoingMessage) => {
    const failed = () => {
      locals.update(m.id, { sending: false, sendFailed: true, flags: [], timeLabel: t("conversation.sendFailed"), acks: 0 });
      toast.show({ text: t("compose.sendFailed") });
    };
    locals.update(m.id, { sending: true, sendFailed: false, timeLabel: t("conversation.sending"), acks: 1 });
    let requeued = false;
    try {
      if (m.actionId) requeued = await backend.retryOutbox(m.actionId);
    } catch {
      failed();
      return;
    }
    if (requeued) return;
    locals.update(m.id, { actionId: undefined, acks: 0 });
    try {
      locals.claim(m.id, await backend.send(m.draft, sendDelaySec, false));
    } catch {
      failed();
    }
  };

  // The Sent copy of a failed send goes back into its outbox row; the list
  // reloads on the engine's event and shows it sending again.
  const retryStored = async (actionId: string) => {
    let requeued = false;
    try {
      requeued = await backend.retryOutbox(actionId);
    } catch {
      requeued = false;
    }
    if (!requeued) toast.show({ text: t("compose.sendFailed") });
  };

  const retryOf = (m: Message): (() => void) | undefined => {
    if (isLocal(m)) return m.sendFailed ? () => void retry(m as OutgoingMessage) : undefined;
    const action = m.sendState === "failed" ? m.sendActionId : undefined;
    return action ? () => void retryStored(action) : undefined;
  };

  return { reply, retryOf };
}
