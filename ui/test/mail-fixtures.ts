// Wire records of the mail commands, as the engine answers them: each base
// record is checked against its wire type, so a field the engine adds is
// missed here no longer.
import type { ConversationWire, IdentityWire, MessageWire } from "../src/bridge/wire";

export function wireConversation(id: string, over: Record<string, unknown> = {}) {
  return {
    id,
    identity_id: `i-${id}`,
    name: `Собеседник ${id}`,
    primary_address: `${id}@example.com`,
    participants_extra: 0,
    is_mailing_list: false,
    last_message_at: 1_700_000_000_000,
    snippet: `текст ${id}`,
    unread: 0,
    pinned: false,
    muted: false,
    flagged: false,
    has_attachments: false,
    allow_remote_images: false,
    avatar_color: 0,
    ...(over as Partial<ConversationWire>),
  } satisfies ConversationWire;
}

export function wireMessage(id: string, conversationId: string, over: Record<string, unknown> = {}) {
  return {
    id,
    account_id: "a1",
    conversation_id: conversationId,
    thread_id: "t1",
    subject: "Тема",
    from_identity_id: `i-${conversationId}`,
    outgoing: false,
    date: 1_700_000_000_000,
    snippet: `сниппет ${id}`,
    flags: ["seen"],
    has_attachments: false,
    in_spam_trash: false,
    is_draft: false,
    folder_id: "f-inbox",
    folder_special_use: "inbox",
    ...(over as Partial<MessageWire>),
  } satisfies MessageWire;
}

export function wireIdentity(id: string, over: Record<string, unknown> = {}) {
  return {
    id,
    name: `Имя ${id}`,
    primary_address: `${id}@example.com`,
    addresses: [`${id}@example.com`],
    is_self: false,
    message_count: 1,
    only_spam: false,
    avatar_color: 0,
    ...(over as Partial<IdentityWire>),
  } satisfies IdentityWire;
}

/** The virtualiser measures its scroller; jsdom lays nothing out. */
export function giveElementsSize(height = 800, width = 400): () => void {
  const props = { clientHeight: height, clientWidth: width, offsetHeight: height, offsetWidth: width };
  const saved = Object.keys(props).map((k) => [k, Object.getOwnPropertyDescriptor(HTMLElement.prototype, k)] as const);
  for (const [k, v] of Object.entries(props)) Object.defineProperty(HTMLElement.prototype, k, { configurable: true, get: () => v });
  return () => {
    for (const [k, d] of saved) {
      if (d) Object.defineProperty(HTMLElement.prototype, k, d);
      else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[k];
    }
  };
}

/**
 * open_conversation as the engine answers it: what get_conversation and
 * list_messages answer for the conversation, and no body (the store had
 * none), so the card reads its own. For FakeEngine.compose.
 */
export function wireOpening(answerOf: (name: string, args: Record<string, unknown>) => unknown, a: Record<string, unknown>) {
  return { conversation: answerOf("get_conversation", { id: a.id }) ?? null, messages: answerOf("list_messages", { conversationId: a.id }) ?? [], body: null };
}
