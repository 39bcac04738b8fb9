// The open conversation's record and messages: read in one answer when the
// selection changes (with the body of the message that opens expanded, which
// goes to the body cache for its card), and its messages again on engine
// events.
import { useEffect, useRef, useState } from "react";
import { backend } from "../bridge/backend";
import { useCoreReload } from "../bridge/events";
import type { ConversationRow, Message } from "../bridge/types";
import { measureSince } from "../platform/marks";
import { forgetChanged, keepBody } from "./bodyCache";
import { forgetHandMarks } from "./handUnread";
import type { LocalStore } from "./localMessages";
import { buildTimeline, lastVisible, showsSpamTrash, windowStart } from "./timeline";
import type { KeepInView } from "./useKeepInView";

export interface ConversationLoad {
  conversation: ConversationRow | null;
  setConversation: React.Dispatch<React.SetStateAction<ConversationRow | null>>;
  messages: Message[];
  setMessages: React.Dispatch<React.SetStateAction<Message[]>>;
  expanded: Set<string>;
  setExpanded: React.Dispatch<React.SetStateAction<Set<string>>>;
}

interface LoadDeps {
  selected: string | null;
  openAtMessage: { messageId: string } | null;
  spamTrashScope: boolean;
  blockRemoteImages: boolean;
  lang: "ru" | "en";
  locals: LocalStore;
  view: KeepInView;
  selectConversation: (id: string | null) => void;
}

const outgoingCount = (list: readonly Message[]) => list.filter((m) => m.outgoing).length;

export function useConversationLoad(d: LoadDeps): ConversationLoad {
  const { selected, openAtMessage, spamTrashScope, locals, view } = d;
  const [conversation, setConversation] = useState<ConversationRow | null>(null);
  const [messages, setMessages] = useState<Message[]>([]);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const lastVisibleId = useRef<string | null>(null);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;

  // Opening a selection
  useEffect(() => {
    view.startAt(null);
    forgetHandMarks();
    if (!selected) {
      setConversation(null);
      setMessages([]);
      setExpanded(new Set());
      lastVisibleId.current = null;
      return;
    }
    let current = true;
    const asked = performance.now();
    void backend.openConversation(selected, { spamTrashScope, messageId: openAtMessage?.messageId ?? null, blockRemoteImages: d.blockRemoteImages }).then(
      ({ conversation: conv, messages: list, body }) => {
        if (!current || selectedRef.current !== selected) return;
        measureSince("ostrakon:open-read", asked, list.length);
        forgetChanged(list);
        const opened = body ? list.find((m) => m.id === body.messageId) : undefined;
        if (body && opened) keepBody(opened, body.images, body.body);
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
          view.bringIntoView();
          return;
        }
        setExpanded(new Set([hit.id]));
        // A hit further back than the timeline first renders starts it.
        const items = buildTimeline([...shownList, ...locals.of(selected)], d.lang);
        if (items.findIndex((i) => i.kind === "message" && i.key === hit.id) < windowStart(items, null)) view.startAt(hit.id);
        view.keepCardInView(hit.id);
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
          d.selectConversation(null);
          return;
        }
        forgetChanged(list);
        setMessages(list);
        locals.listed(id, outgoingCount(list));
        const last = lastVisible(list, spamTrashScope);
        if ((last?.id ?? null) !== lastVisibleId.current) {
          lastVisibleId.current = last?.id ?? null;
          setExpanded(new Set(last ? [last.id] : []));
          view.bringIntoView();
        }
      },
      () => {},
    );
  });

  return { conversation, setConversation, messages, setMessages, expanded, setExpanded };
}
