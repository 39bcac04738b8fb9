import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from "react";
import { backend, identityById } from "../bridge/backend";
import { useCoreReload } from "../bridge/events";
import { useIdentityCache } from "../bridge/useIdentities";
import type { Account, ConversationRow, Message } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { holdTyping } from "../compose/typeAhead";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import { Avatar } from "../widgets/Avatar";
import { Icon } from "../widgets/Icon";
import { Menu, type MenuItem } from "../widgets/Menu";
import { moveEntries } from "../list/rows";
import { movePlace } from "../list/moveChoice";
import { moveTargets, runVerb, type Verb } from "../list/useConversationActions";
import { playSentChime } from "./chime";
import { forgetHandMarks, isHandUnread, recordHandMark } from "./handUnread";
import { useLocalMessages, type OutgoingMessage } from "./localMessages";
import { isLocal, MessageCard, type ReplyKind } from "./MessageCard";
import { QuickReply } from "./QuickReply";
import { replyTextOf, setReplyTextOf } from "./replyTexts";
import { useEdgeSwipe } from "./swipe";
import { anchorAt, buildTimeline, lastVisible, showsSpamTrash, TIMELINE_WINDOW, windowStart } from "./timeline";
import "./conversation.css";

export const AUTO_READ_MS = 2000;
export const MARK_SEEN_RETRY_MS = 1500;
const REVEAL_MARGIN_PX = 200;

export function ConversationView({ onBack }: { onBack?: (() => void) | undefined }) {
  const { t, lang } = useLang();
  const toast = useToast();
  const { selectedConversationId: selected, openAtMessage, selectConversation, scope, openOverlay, blockRemoteImages, sendDelaySec } = useApp();
  const special = scope.kind === "folder" ? scope.specialUse : undefined;
  const spamTrashScope = special === "junk" || special === "trash";

  const [conversation, setConversation] = useState<ConversationRow | null>(null);
  const [messages, setMessages] = useState<Message[]>([]);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [accounts, setAccounts] = useState<Account[]>([]);
  const lastVisibleId = useRef<string | null>(null);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const timeline = useRef<HTMLDivElement>(null);
  const keepInView = useRef<{ on: boolean; top: number; messageId: string | null }>({ on: false, top: 0, messageId: null });
  // The timeline renders from its first shown message on (null: its tail);
  // earlier items come in steps as the user reaches the top.
  const [anchor, setAnchor] = useState<string | null>(null);
  const revealRef = useRef<(() => void) | null>(null);
  const heightBeforeReveal = useRef<number | null>(null);
  const first = useRef<string | null>(null);
  // The quick-reply texts live outside the view (see replyTexts); a change renders it anew.
  const [, replyTextChanged] = useReducer((n: number) => n + 1, 0);
  const swipe = useEdgeSwipe(onBack);
  // The header counts the correspondent's addresses, known once the whole
  // identity list has come (the card asks for it).
  useIdentityCache();

  const locals = useLocalMessages(
    { now: t("conversation.now"), failed: t("conversation.sendFailed") },
    (m) => {
      playSentChime();
      if (m.conversationId === selectedRef.current) setExpanded(new Set([m.id]));
    },
    () => toast.show({ text: t("compose.sendFailed") }),
  );
  const outgoingCount = (list: readonly Message[]) => list.filter((m) => m.outgoing).length;

  // Puts the top of the kept card (a search hit's, or else the last one) at
  // the timeline's top, and keeps it there while frames above it grow.
  const keepCardInView = useCallback((messageId: string | null) => {
    keepInView.current.on = true;
    keepInView.current.messageId = messageId;
    requestAnimationFrame(() => {
      const box = timeline.current;
      if (!box) return;
      let card: HTMLElement | null | undefined;
      if (messageId !== null) card = box.querySelector<HTMLElement>(`.message-card[data-message-id="${CSS.escape(messageId)}"]`);
      else {
        // From the end: a long conversation has thousands of cards.
        card = box.lastElementChild as HTMLElement | null;
        while (card && !card.classList.contains("message-card")) card = card.previousElementSibling as HTMLElement | null;
      }
      if (!card) return;
      box.scrollTop = card.offsetTop - box.offsetTop;
      keepInView.current.top = box.scrollTop;
    });
  }, []);
  const bringIntoView = useCallback(() => keepCardInView(null), [keepCardInView]);

  useEffect(() => {
    void backend.listAccounts().then(setAccounts, () => {});
  }, []);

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

  // Opening a selection
  useEffect(() => {
    setAnchor(null);
    forgetHandMarks();
    if (!selected) {
      setConversation(null);
      setMessages([]);
      setExpanded(new Set());
      lastVisibleId.current = null;
      return;
    }
    let current = true;
    void Promise.all([backend.getConversation(selected), backend.listMessages(selected)]).then(
      ([conv, list]) => {
        if (!current || selectedRef.current !== selected) return;
        setConversation(conv ?? null);
        setMessages(list);
        locals.listed(selected, outgoingCount(list));
        const last = lastVisible(list, spamTrashScope);
        lastVisibleId.current = last?.id ?? null;
        // A search hit opens at its own message, when the timeline shows it.
        const all = showsSpamTrash(list, spamTrashScope);
        const shownList = list.filter((m) => all || !m.inSpamTrash);
        const hit = openAtMessage ? shownList.find((m) => m.id === openAtMessage.messageId) : undefined;
        if (!hit) {
          setExpanded(new Set(last ? [last.id] : []));
          bringIntoView();
          return;
        }
        setExpanded(new Set([hit.id]));
        // A hit further back than the timeline first renders starts it.
        const items = buildTimeline([...shownList, ...locals.of(selected)], lang);
        if (items.findIndex((i) => i.kind === "message" && i.key === hit.id) < windowStart(items, null)) setAnchor(hit.id);
        keepCardInView(hit.id);
      },
      () => {
        /* what was shown stays */
      },
    );
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- reloads on a new selection or hit only; the scope and the helpers are read as it happens
  }, [selected, openAtMessage]);

  useCoreReload(() => {
    const id = selectedRef.current;
    if (!id) return;
    backend.listMessages(id).then(
      (list) => {
        if (selectedRef.current !== id) return;
        if (list.length === 0) {
          selectConversation(null);
          return;
        }
        setMessages(list);
        locals.listed(id, outgoingCount(list));
        const last = lastVisible(list, spamTrashScope);
        if ((last?.id ?? null) !== lastVisibleId.current) {
          lastVisibleId.current = last?.id ?? null;
          setExpanded(new Set(last ? [last.id] : []));
          bringIntoView();
        }
      },
      () => {},
    );
  });

  // Keep the last message in view while its frames grow, until the user scrolls.
  useLayoutEffect(() => {
    const box = timeline.current;
    if (!box || typeof MutationObserver === "undefined") return;
    const observer = new MutationObserver(() => {
      if (keepInView.current.on) keepCardInView(keepInView.current.messageId);
    });
    observer.observe(box, { childList: true, subtree: true, attributes: true, attributeFilter: ["style"] });
    const onScroll = () => {
      if (Math.abs(box.scrollTop - keepInView.current.top) > 2) keepInView.current.on = false;
      if (!keepInView.current.on && box.scrollTop < REVEAL_MARGIN_PX) revealRef.current?.();
    };
    box.addEventListener("scroll", onScroll);
    return () => {
      observer.disconnect();
      box.removeEventListener("scroll", onScroll);
    };
  }, [conversation, keepCardInView]);

  // Pin the window to the message it starts at, so messages arriving at the
  // end grow it instead of pushing the ones above out under the reader.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- after every render: the first message is a ref, read once the list has laid out
  useLayoutEffect(() => {
    if (first.current !== anchor) setAnchor(first.current);
  });
  // Earlier items went in above: keep what the user was looking at in place.
  useLayoutEffect(() => {
    const box = timeline.current;
    const before = heightBeforeReveal.current;
    if (!box || before === null) return;
    heightBeforeReveal.current = null;
    box.scrollTop += box.scrollHeight - before;
  });

  const shown = useMemo(() => {
    const all = showsSpamTrash(messages, spamTrashScope);
    return messages.filter((m) => all || !m.inSpamTrash);
  }, [messages, spamTrashScope]);
  const correspondent = conversation ? identityById(conversation.identityId) : null;
  const correspondentLabel = correspondent
    ? correspondent.primaryAddress
      ? `${correspondent.name} <${correspondent.primaryAddress}>`
      : correspondent.name
    : "";
  const withLabels = useMemo(
    () =>
      shown.map((m) => {
        if (m.toLabel) return m;
        if (m.outgoing && correspondent) return { ...m, toLabel: correspondentLabel };
        const a = accounts.find((x) => x.id === m.accountId);
        const base = a ? a.displayName || a.email || a.id : m.accountId;
        return { ...m, toLabel: a?.email ? `${base} <${a.email}>` : base };
      }),
    [shown, correspondent, correspondentLabel, accounts],
  );
  const own = locals.of(conversation?.id ?? "");
  const items = useMemo(() => buildTimeline([...withLabels, ...own], lang), [withLabels, own, lang]);

  // Auto-read: the unread incoming messages the user did not mark by hand.
  const pending = shown.filter((m) => !m.outgoing && !m.flags.includes("seen") && !isHandUnread(m.conversationId, m.id)).map((m) => m.id);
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

  const allowed = (conversation?.allowRemoteImages ?? false) || !blockRemoteImages;
  const setAllowImages = async (allow: boolean) => {
    if (!conversation) return;
    const before = conversation.allowRemoteImages;
    setConversation({ ...conversation, allowRemoteImages: allow });
    try {
      await backend.setAllowRemoteImages(conversation.identityId, allow);
    } catch {
      setConversation((c) => (c ? { ...c, allowRemoteImages: before } : c));
      toast.show({ text: t("conversation.allowImagesFailed") });
    }
  };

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

  // A text put back after a failed or withdrawn send goes to its own
  // conversation, even when another one is shown by then.
  const setTextFor = useCallback((conversationId: string, next: (current: string) => string) => {
    setReplyTextOf(conversationId, next(replyTextOf(conversationId)));
    replyTextChanged();
  }, []);

  const move = async (verb: Verb) => {
    const ids = moveTargets(verb, messages, movePlace(scope));
    if (ids.length === 0) return;
    try {
      await runVerb(verb, ids);
      toast.show({ text: t(`conversationList.verb.${verb}`) });
      selectConversation(null);
    } catch {
      toast.show({ text: t("conversationList.actionFailed") });
    }
  };

  if (!conversation || !correspondent) {
    first.current = null;
    return (
      <section className="conversation-column" data-screen="ConversationView" data-conversation={selected ?? ""} {...swipe}>
        {onBack && (
          <button type="button" className="conversation-back" aria-label={t("common.back")} onClick={onBack}>
            <Icon name="back" />
          </button>
        )}
        <p className="conversation-empty">{t("conversation.empty")}</p>
      </section>
    );
  }

  const ids = messages.map((m) => m.id);
  const ignore = () => {};
  const moves = moveEntries(special);
  const menu: MenuItem[] = [
    {
      label: t(conversation.unread > 0 ? "conversationList.actions.markRead" : "conversationList.actions.markUnread"),
      onSelect: () => {
        const read = conversation.unread > 0;
        recordHandMark(conversation.id, ids, !read);
        void backend.markSeen(ids, read).catch(ignore);
      },
    },
    { label: t(conversation.flagged ? "conversationList.actions.unflag" : "conversationList.actions.flag"), onSelect: () => void backend.setFlag(ids, !conversation.flagged).catch(ignore) },
    { label: t(conversation.pinned ? "conversationList.actions.unpin" : "conversationList.actions.pin"), onSelect: () => void backend.pin(conversation.id, !conversation.pinned).catch(ignore) },
    { label: t(conversation.allowRemoteImages ? "conversation.blockImagesForSender" : "conversation.allowImagesForSender"), onSelect: () => void setAllowImages(!conversation.allowRemoteImages) },
  ];
  if (moves.mute) menu.push({ label: t(conversation.muted ? "conversationList.actions.unmute" : "conversationList.actions.mute"), onSelect: () => void backend.muteAndPush(conversation.id, !conversation.muted).catch(ignore) });
  const moveItems: MenuItem[] = [];
  const addMove = (key: string, verb: Verb, danger = false) => moveItems.push({ label: t(key), danger, onSelect: () => void move(verb) });
  if (moves.archive) addMove("common.archive", "archived");
  if (moves.unarchive) addMove("common.unarchive", "unarchived");
  if (moves.notSpam) addMove("common.notSpam", "notSpam");
  if (moves.spam) addMove("common.spam", "spam");
  if (moves.restore) addMove("common.restore", "restored");
  addMove("common.delete", "deleted", true);
  moveItems[0]!.separatorBefore = true;

  const start = windowStart(items, anchor);
  const reveal =
    start > 0
      ? () => {
          // The user went back in history: stop pinning the last message.
          keepInView.current.on = false;
          if (heightBeforeReveal.current === null) heightBeforeReveal.current = timeline.current?.scrollHeight ?? 0;
          setAnchor(anchorAt(items, windowStart(items, anchor, TIMELINE_WINDOW)));
        }
      : null;
  revealRef.current = reveal;
  first.current = anchorAt(items, start);
  const lastShown = shown[shown.length - 1];
  return (
    <section className="conversation-column" data-screen="ConversationView" data-conversation={selected ?? ""} {...swipe}>
      <header className="conversation-header">
        {onBack && (
          <button type="button" className="conversation-back" aria-label={t("common.back")} onClick={onBack}>
            <Icon name="back" />
          </button>
        )}
        <button type="button" className="conversation-person" onClick={() => openOverlay({ kind: "identity", identityId: correspondent.id })}>
          <Avatar name={correspondent.name} address={correspondent.primaryAddress} size={32} />
          <span className="conversation-who">
            <span className="conversation-name">{correspondent.name}</span>
            <span className="conversation-address">
              {correspondent.primaryAddress}
              {correspondent.addresses.length > 1 && ` · ${t("conversation.addressCount", { n: correspondent.addresses.length })}`}
            </span>
          </span>
        </button>
        <button
          type="button"
          className="btn btn-secondary btn-sm conversation-new-topic"
          onClick={() => openOverlay({ kind: "compose", mode: "newTopic", conversationId: conversation.id, ...(lastShown ? { messageId: lastShown.id } : {}) })}
        >
          {t("conversation.newTopic")}
        </button>
        <Menu
          align="end"
          items={[...menu, ...moveItems]}
          trigger={(p) => (
            <button type="button" className="icon-button" aria-label={t("conversation.menu")} {...p}>
              <Icon name="more" />
            </button>
          )}
        />
      </header>
      <div className="timeline" ref={timeline}>
        {reveal && (
          <button type="button" className="timeline-earlier btn btn-secondary btn-sm" onClick={reveal}>
            {t("conversation.earlier")}
          </button>
        )}
        {items.slice(start).map((item) =>
          item.kind === "date" ? (
            <div key={item.key} className="divider divider-date" role="separator">{item.text}</div>
          ) : item.kind === "thread" ? (
            <div key={item.key} className="divider divider-thread" role="separator">{t("conversation.threadSubject", { subject: item.subject })}</div>
          ) : (
            <MessageCard
              key={item.key}
              message={item.message}
              expanded={expanded.has(item.message.id)}
              onToggle={() =>
                setExpanded((s) => {
                  const n = new Set(s);
                  if (n.has(item.message.id)) n.delete(item.message.id);
                  else n.add(item.message.id);
                  return n;
                })
              }
              onReply={(kind) => void reply(item.message, kind)}
              account={accounts.find((a) => a.id === item.message.accountId)}
              allowRemoteImages={allowed}
              onAllowRemoteImages={() => void setAllowImages(true)}
              onSeenToggled={(id, seen) => recordHandMark(item.message.conversationId, [id], !seen)}
              onRetry={retryOf(item.message)}
            />
          ),
        )}
      </div>
      <QuickReply
        conversationId={conversation.id}
        correspondent={correspondent}
        correspondentLabel={correspondentLabel}
        messages={messages}
        accounts={accounts}
        text={replyTextOf(conversation.id)}
        setTextFor={setTextFor}
        locals={locals}
        unreadNow={() => messages.filter((m) => !m.outgoing && !m.flags.includes("seen") && !isHandUnread(m.conversationId, m.id)).map((m) => m.id)}
        markSeen={markSeen}
        onQueued={bringIntoView}
      />
    </section>
  );
}
