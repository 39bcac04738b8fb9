import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { backend, identityById } from "../bridge/backend";
import { useIdentityCache } from "../bridge/useIdentities";
import type { Account, Identity, Message } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import { movePlace } from "../list/moveChoice";
import { unreadTarget } from "../list/unreadChoice";
import { withRowPatch } from "../list/sharedRowPatches";
import { moveTargets, runVerb, type Verb } from "../list/useConversationActions";
import { playSentChime } from "./chime";
import { BackButton, ConversationHeader } from "./ConversationHeader";
import { recordHandMark } from "./handUnread";
import { useLocalMessages } from "./localMessages";
import { MessageCard } from "./MessageCard";
import { QuickReply, type QuickReplyProps } from "./QuickReply";
import { changeReplyText, replyTextOf, watchReplyTexts } from "./replyTexts";
import { useEdgeSwipe } from "./swipe";
import { buildTimeline, showsSpamTrash, type TimelineItem } from "./timeline";
import { unreadNow, useAutoRead } from "./useAutoRead";
import { useCardCommands } from "./useCardCommands";
import { useConversationLoad } from "./useConversationLoad";
import { useKeepInView, useTimelineFollow } from "./useKeepInView";
import "./conversation.css";

export { AUTO_READ_MS, MARK_SEEN_RETRY_MS } from "./useAutoRead";

/** The same messages with `seen` set or cleared on those of `ids`. */
function withSeen(list: readonly Message[], ids: readonly string[], seen: boolean): Message[] {
  const marked = new Set(ids);
  return list.map((m) => {
    if (!marked.has(m.id) || m.flags.includes("seen") === seen) return m;
    return { ...m, flags: seen ? [...m.flags, "seen"] : m.flags.filter((f) => f !== "seen") };
  });
}

/** Who each message went to, when the engine did not say: the correspondent for outgoing mail, else the receiving account. */
function labelled(shown: readonly Message[], correspondent: Identity | null, accounts: readonly Account[]): Message[] {
  const correspondentLabel = correspondent ? (correspondent.primaryAddress ? `${correspondent.name} <${correspondent.primaryAddress}>` : correspondent.name) : "";
  return shown.map((m) => {
    if (m.toLabel) return m;
    if (m.outgoing && correspondent) return { ...m, toLabel: correspondentLabel };
    const a = accounts.find((x) => x.id === m.accountId);
    const base = a ? a.displayName || a.email || a.id : m.accountId;
    return { ...m, toLabel: a?.email ? `${base} <${a.email}>` : base };
  });
}

export function ConversationView({ onBack }: { onBack?: (() => void) | undefined }) {
  const { t, lang } = useLang();
  const toast = useToast();
  const { selectedConversationId: selected, openAtMessage, selectConversation, scope, blockRemoteImages } = useApp();
  const special = scope.kind === "folder" ? scope.specialUse : undefined;
  const spamTrashScope = special === "junk" || special === "trash";
  const [accounts, setAccounts] = useState<Account[]>([]);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const swipe = useEdgeSwipe(onBack);
  // The header counts the correspondent's addresses, known once the whole
  // identity list has come (the card asks for it).
  useIdentityCache();

  const locals = useLocalMessages(
    { now: t("conversation.now"), failed: t("conversation.sendFailed") },
    (m) => {
      playSentChime();
      if (m.conversationId === selectedRef.current) load.setExpanded(new Set([m.id]));
    },
    () => toast.show({ text: t("compose.sendFailed") }),
  );
  const view = useKeepInView();
  const load = useConversationLoad({ selected, openAtMessage, spamTrashScope, blockRemoteImages, lang, locals, view, selectConversation });
  const { conversation, messages, expanded, setExpanded } = load;
  useTimelineFollow(view, conversation);
  const { reply, retryOf } = useCardCommands(locals);

  useEffect(() => {
    void backend.listAccounts().then(setAccounts, () => {});
  }, []);

  const shown = useMemo(() => {
    const all = showsSpamTrash(messages, spamTrashScope);
    return messages.filter((m) => all || !m.inSpamTrash);
  }, [messages, spamTrashScope]);
  const markSeen = useAutoRead(shown, selected);
  const correspondent = conversation ? identityById(conversation.identityId) : null;
  const withLabels = useMemo(() => labelled(shown, correspondent, accounts), [shown, correspondent, accounts]);
  const own = locals.of(conversation?.id ?? "");
  const items = useMemo(() => buildTimeline([...withLabels, ...own], lang), [withLabels, own, lang]);

  const allowed = (conversation?.allowRemoteImages ?? false) || !blockRemoteImages;
  const { setAllowImages, seenToggled, markAll, move } = useViewCommands(load);

  if (!conversation || !correspondent) {
    view.windowOf([]);
    return (
      <section className="conversation-column" data-screen="ConversationView" data-conversation={selected ?? ""} {...swipe}>
        <BackButton onBack={onBack} />
        <p className="conversation-empty">{t("conversation.empty")}</p>
      </section>
    );
  }

  const { start, reveal } = view.windowOf(items);
  const correspondentLabel = correspondent.primaryAddress ? `${correspondent.name} <${correspondent.primaryAddress}>` : correspondent.name;
  return (
    <section className="conversation-column" data-screen="ConversationView" data-conversation={selected ?? ""} {...swipe}>
      <ConversationHeader
        conversation={conversation}
        correspondent={correspondent}
        lastShown={shown[shown.length - 1]}
        special={special}
        onBack={onBack}
        onMarkAll={markAll}
        onAllowImages={(allow) => void setAllowImages(allow)}
        onMove={(verb) => void move(verb)}
        ids={messages.map((m) => m.id)}
      />
      <div className="timeline" ref={view.timeline}>
        {reveal && (
          <button type="button" className="timeline-earlier btn btn-secondary btn-sm" onClick={reveal}>
            {t("conversation.earlier")}
          </button>
        )}
        <TimelineEntries
          items={items.slice(start)}
          expanded={expanded}
          onToggle={(id) =>
            setExpanded((s) => {
              const n = new Set(s);
              if (n.has(id)) n.delete(id);
              else n.add(id);
              return n;
            })
          }
          card={(m) => ({
            onReply: (kind) => void reply(m, kind),
            account: accounts.find((a) => a.id === m.accountId),
            allowRemoteImages: allowed,
            onAllowRemoteImages: () => void setAllowImages(true),
            onSeenToggled: (id, seen) => seenToggled([id], seen),
            onRetry: retryOf(m),
          })}
        />
      </div>
      <ShownQuickReply
        conversationId={conversation.id}
        correspondent={correspondent}
        correspondentLabel={correspondentLabel}
        messages={messages}
        accounts={accounts}
        locals={locals}
        unreadNow={() => unreadNow(messages)}
        markSeen={markSeen}
        onQueued={view.bringIntoView}
      />
    </section>
  );
}

/**
 * The quick reply with the text of its conversation, kept outside the view
 * (see replyTexts): typing renders it alone. A text put back after a failed
 * or withdrawn send goes to its own conversation, even when another one is
 * shown by then.
 */
function ShownQuickReply(p: Omit<QuickReplyProps, "text" | "setTextFor">) {
  const text = useSyncExternalStore(watchReplyTexts, () => replyTextOf(p.conversationId));
  return <QuickReply {...p} text={text} setTextFor={changeReplyText} />;
}

/** What the view's menu and cards change: remote images for the correspondent, read marks, moves. */
function useViewCommands({ conversation, setConversation, messages, setMessages }: ReturnType<typeof useConversationLoad>) {
  const { t } = useLang();
  const toast = useToast();
  const { scope, selectConversation } = useApp();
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

  // A mark shows on the cards and on the list's row at once; the engine's
  // answer follows, and a failure puts both back.
  const seenToggled = (ids: string[], seen: boolean) => {
    if (!conversation) return;
    recordHandMark(conversation.id, ids, !seen);
    setMessages((list) => withSeen(list, ids, seen));
  };
  const markAll = (read: boolean) => {
    if (!conversation) return;
    // Unread from here says what the list's "u" says: the newest message
    // someone else wrote is still to be read, not the person's own mail or
    // the conversation's archived history.
    const ids = read ? messages.map((m) => m.id) : unreadTarget(messages, movePlace(scope));
    if (ids.length === 0) return;
    const was = messages.filter((m) => ids.includes(m.id) && m.flags.includes("seen") === !read).map((m) => m.id);
    seenToggled(ids, read);
    withRowPatch(conversation.id, { read }, { read: undefined }, () => backend.markSeen(ids, read)).catch(() => {
      setMessages((list) => withSeen(list, was, !read));
      toast.show({ text: t("conversationList.actionFailed") });
    });
  };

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

  return { setAllowImages, seenToggled, markAll, move };
}

type CardProps = Omit<React.ComponentProps<typeof MessageCard>, "message" | "expanded" | "onToggle">;

function TimelineEntries({ items, expanded, onToggle, card }: { items: TimelineItem[]; expanded: ReadonlySet<string>; onToggle: (id: string) => void; card: (m: Message) => CardProps }) {
  const { t } = useLang();
  return (
    <>
      {items.map((item) =>
        item.kind === "date" ? (
          <div key={item.key} className="divider divider-date" role="separator">
            {item.text}
          </div>
        ) : item.kind === "thread" ? (
          <div key={item.key} className="divider divider-thread" role="separator">
            {t("conversation.threadSubject", { subject: item.subject })}
          </div>
        ) : (
          <MessageCard key={item.key} message={item.message} expanded={expanded.has(item.message.id)} onToggle={() => onToggle(item.message.id)} {...card(item.message)} />
        ),
      )}
    </>
  );
}
