import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { backend } from "../bridge/backend";
import type { Account, ComposerDraft, Identity, Message } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import { Button } from "../widgets/Button";
import { Icon } from "../widgets/Icon";
import { localMessageId, type LocalStore, type OutgoingMessage } from "./localMessages";
import { firstWord, QUICK_EMOJI, quickReplyHtml, replySubject, withEmoji } from "./replyRules";

const RESULT_TOAST_MS = 2500;
const MIN_HEIGHT = 40;
const MAX_HEIGHT = 160;

export interface QuickReplyProps {
  conversationId: string;
  correspondent: Identity;
  /** The correspondent as the timeline shows a recipient. */
  correspondentLabel: string;
  messages: readonly Message[];
  accounts: readonly Account[];
  text: string;
  /** Changes the unsent text of `conversationId`, shown or not. */
  setTextFor: (conversationId: string, next: (current: string) => string) => void;
  locals: LocalStore;
  /** The incoming messages a reply marks read: unread and not kept unread by hand. */
  unreadNow: () => string[];
  markSeen: (ids: string[], reason: string) => void;
  onQueued: (m: OutgoingMessage) => void;
}

/** A plain-text reply to the correspondent, threaded when the context was read. */
function replyDraft(account: Account, correspondent: Identity, subject: string, body: string, inReplyTo: string | null, references: string[]): ComposerDraft {
  const name = correspondent.name.trim();
  return {
    accountId: account.id,
    to: [name ? { name, address: correspondent.primaryAddress } : { address: correspondent.primaryAddress }],
    cc: [],
    subject,
    textBody: body,
    htmlBody: null,
    attachments: [],
    inReplyTo,
    references,
  };
}

/** The emoji button and its popover, closed by a choice or a press outside it. */
function EmojiPicker({ onPick }: { onPick: (emoji: string) => void }) {
  const { t } = useLang();
  const [emojiOpen, setEmojiOpen] = useState(false);
  const popover = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!emojiOpen) return;
    const outside = (e: MouseEvent) => {
      if (!popover.current?.contains(e.target as Node)) setEmojiOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [emojiOpen]);

  return (
    <div className="quick-reply-emoji" ref={popover}>
      <button type="button" className="icon-button" aria-label={t("conversation.emoji")} aria-expanded={emojiOpen} onClick={() => setEmojiOpen((o) => !o)}>
        <Icon name="smile" />
      </button>
      {emojiOpen && (
        <div className="emoji-popover" role="dialog" aria-label={t("conversation.emoji")}>
          {QUICK_EMOJI.map((e) => (
            <button
              key={e}
              type="button"
              className="emoji-choice"
              onClick={() => {
                setEmojiOpen(false);
                onPick(e);
              }}
            >
              {e}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function QuickReply(p: QuickReplyProps) {
  const { t } = useLang();
  const toast = useToast();
  const { sendDelaySec } = useApp();
  const area = useRef<HTMLTextAreaElement>(null);
  const preparing = useRef(false);

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, el.scrollHeight))}px`;
  }, [p.text]);

  // What the user typed since stays after the returned text.
  const restore = (conversationId: string, body: string) =>
    p.setTextFor(conversationId, (cur) => (cur.trim() === "" ? body : `${body}\n${cur}`));

  const undo = async (m: OutgoingMessage, actionId: string, body: string) => {
    p.locals.beginWithdraw(actionId);
    let withdrawn = false;
    try {
      withdrawn = await backend.cancelSend(actionId);
    } catch {
      withdrawn = false;
    }
    p.locals.endWithdraw(actionId, withdrawn);
    if (withdrawn) {
      p.locals.remove(m.id);
      restore(m.conversationId, body);
      toast.show({ text: t("compose.sendCancelled"), duration: RESULT_TOAST_MS });
    } else {
      toast.show({ text: t("compose.cancelTooLate"), duration: RESULT_TOAST_MS });
    }
  };

  const send = async () => {
    const body = p.text.trim();
    if (body === "" || preparing.current) return;
    const { messages, accounts, correspondent, conversationId } = p;
    const base = messages[messages.length - 1];
    const threadSubject = base?.threadSubject || t("conversation.defaultThreadSubject");
    const lastIncoming = [...messages].reverse().find((m) => !m.outgoing);
    const account = accounts.find((a) => a.id === lastIncoming?.accountId) ?? accounts[0];
    if (!account) {
      toast.show({ text: t("conversation.noAccount") });
      return;
    }
    const unread = p.unreadNow();
    const delay = sendDelaySec;
    preparing.current = true;
    let subject = replySubject(threadSubject);
    let inReplyTo: string | null = null;
    let references: string[] = [];
    if (base) {
      try {
        const ctx = await backend.replyContext(base.id, "reply");
        if (ctx.subject) subject = ctx.subject;
        inReplyTo = ctx.inReplyTo;
        references = ctx.references;
      } catch {
        /* sent without threading */
      }
    }
    const draft = replyDraft(account, correspondent, subject, body, inReplyTo, references);
    const now = Date.now();
    const local: OutgoingMessage = {
      id: localMessageId(conversationId, now),
      accountId: account.id,
      conversationId,
      threadId: base?.threadId ?? "t-quick",
      threadSubject,
      fromIdentityId: account.id,
      outgoing: true,
      toLabel: p.correspondentLabel,
      timeLabel: t("conversation.sending"),
      date: now,
      snippet: body,
      flags: [],
      attachments: [],
      hasAttachments: false,
      inSpamTrash: false,
      isDraft: false,
      bodyHtml: quickReplyHtml(body),
      sending: true,
      sendFailed: false,
      draft,
      acks: 0,
    };
    p.locals.add(local);
    p.setTextFor(conversationId, () => "");
    preparing.current = false;
    p.onQueued(local);

    let actionId: string;
    try {
      actionId = await backend.send(draft, delay, false);
    } catch {
      p.locals.remove(local.id);
      restore(conversationId, body);
      toast.show({ text: t("compose.sendFailed") });
      return;
    }
    p.locals.claim(local.id, actionId);
    p.markSeen(unread, "reply");
    if (delay > 0) {
      toast.show({
        text: t("compose.sending"),
        actionLabel: t("common.undo"),
        countdownSec: delay,
        duration: delay * 1000,
        onAction: () => void undo(local, actionId, body),
      });
    }
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void send();
    }
  };

  const replyHint = t("conversation.replyPlaceholder", { name: firstWord(p.correspondent.name) });
  return (
    <div className="quick-reply">
      <textarea
        ref={area}
        className="quick-reply-text"
        rows={1}
        value={p.text}
        placeholder={replyHint}
        aria-label={replyHint}
        onChange={(e) => {
          const v = e.target.value;
          p.setTextFor(p.conversationId, () => v);
        }}
        onKeyDown={onKey}
      />
      <EmojiPicker
        onPick={(e) => {
          p.setTextFor(p.conversationId, (cur) => withEmoji(cur, e));
          area.current?.focus();
        }}
      />
      <Button variant="primary" icon="send" disabled={p.text.trim() === ""} onClick={() => void send()}>
        {t("common.send")}
      </Button>
    </div>
  );
}
