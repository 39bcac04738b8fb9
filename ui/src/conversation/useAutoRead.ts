// Reading state: the unread incoming messages the person did not mark by
// hand are marked seen a moment after they show, and on leaving the
// conversation; a failed mark is tried once more before the toast.
import { useCallback, useEffect, useRef } from "react";
import { backend } from "../bridge/backend";
import type { Message } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useToast } from "../shell/ToastProvider";
import { isHandUnread } from "./handUnread";

export const AUTO_READ_MS = 2000;
export const MARK_SEEN_RETRY_MS = 1500;

export function unreadNow(messages: readonly Message[]): string[] {
  return messages.filter((m) => !m.outgoing && !m.flags.includes("seen") && !isHandUnread(m.conversationId, m.id)).map((m) => m.id);
}

/** Marks the shown messages read in time; returns the mark with its retry, for the quick reply. */
export function useAutoRead(shown: readonly Message[], selected: string | null): (ids: string[], reason: string) => void {
  const { t } = useLang();
  const toast = useToast();
  const markSeen = useCallback(
    (ids: string[], reason: string) => {
      if (ids.length === 0) return;
      backend.markSeen(ids, true).catch(() => {
        console.warn(`[Conversation] markSeen(${reason}) failed, retrying in ${MARK_SEEN_RETRY_MS}ms`);
        setTimeout(() => {
          backend.markSeen(ids, true).catch(() => {
            console.warn(`[Conversation] markSeen(${reason}) retry failed`);
            toast.show({ text: t("conversation.markSeenFailed") });
          });
        }, MARK_SEEN_RETRY_MS);
      });
    },
    [toast, t],
  );

  const pending = unreadNow(shown);
  const pendingKey = pending.join(",");
  const pendingRef = useRef<string[]>([]);
  pendingRef.current = pending;
  useEffect(() => {
    if (!pendingKey) return;
    const timer = setTimeout(() => markSeen(pendingKey.split(","), "auto-read"), AUTO_READ_MS);
    return () => clearTimeout(timer);
  }, [pendingKey, markSeen]);
  useEffect(() => {
    return () => markSeen(pendingRef.current, "leave-conversation");
  }, [selected, markSeen]);
  return markSeen;
}
