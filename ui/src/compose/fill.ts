// What a composer opens with: a reply's or forward's context, a stored
// draft, or a mail link's fields, read into one shape the form takes.
import { useEffect, useState } from "react";
import { backend } from "../bridge/backend";
import type { Attachment, Identity } from "../bridge/types";
import type { Overlay } from "../shell/state";
import { useLatest } from "../hooks/useLatest";

export type ComposeOverlay = Extract<Overlay, { kind: "compose" }>;

const CONTEXT_MODE = { newTopic: "reply", reply: "reply", replyAll: "reply_all", forward: "forward" } as const;

export interface Fill {
  /** The account the message goes from, and the address of it when that is an alias (else null). */
  from?: { accountId: string; address: string | null };
  /** The recipients as written, to be matched to the known people. */
  to: readonly string[];
  /** The rest of the form; a new topic takes only its sender and recipients. */
  content?: {
    cc: readonly string[];
    subject: string;
    /** The body as plain text. */
    text: string;
    inReplyTo: string | null;
    references: readonly string[];
    /** The edited draft's own files: shown, not sent again. */
    existing: readonly Attachment[];
  };
  /** A forward's source, whose files come along. */
  forwardOf?: string;
}

/** The conversation's stored draft that a reply or forward replaces, if any. */
export async function conversationDraft({ mode, conversationId }: ComposeOverlay): Promise<string | undefined> {
  if ((mode !== "reply" && mode !== "replyAll" && mode !== "forward") || !conversationId) return undefined;
  try {
    return (await backend.draftForConversation(conversationId))?.id;
  } catch {
    return undefined; // no draft known
  }
}

/** What the request fills the form with; null when it brings nothing. Fails when its source cannot be read. */
export async function loadFill({ mode, conversationId, messageId, prefill }: ComposeOverlay): Promise<Fill | null> {
  if (mode !== "new" && mode !== "edit") {
    if (!conversationId) return null;
    const list = await backend.listMessages(conversationId);
    const base = list.find((m) => m.id === messageId) ?? list[list.length - 1];
    if (!base) return null;
    const source = messageId ?? base.id;
    const ctx = await backend.replyContext(source, CONTEXT_MODE[mode]);
    const accountId = ctx.accountId || base.accountId;
    const fill: Fill = { to: ctx.to };
    if (accountId) fill.from = { accountId, address: ctx.fromAddress };
    if (mode === "newTopic") return fill;
    fill.content = { cc: ctx.cc, subject: ctx.subject, text: ctx.quotedText, inReplyTo: ctx.inReplyTo, references: ctx.references, existing: [] };
    if (mode === "forward") fill.forwardOf = source;
    return fill;
  }
  if (mode === "new") {
    if (!prefill) return null;
    return { to: prefill.to, content: { cc: prefill.cc, subject: prefill.subject, text: prefill.body, inReplyTo: null, references: [], existing: [] } };
  }
  if (!messageId) return null;
  // One read: the engine downloads a draft's body it has not stored yet before answering.
  const d = await backend.draftForEdit(messageId, true);
  return {
    from: { accountId: d.accountId, address: d.fromAddress ?? null },
    to: d.to,
    content: { cc: d.cc, subject: d.subject, text: d.textBody, inReplyTo: null, references: [], existing: d.attachments },
  };
}

export interface FillHandlers {
  /** The conversation's stored draft, which a reply or forward replaces. */
  replaces(draftId: string): void;
  /** Puts the fill into the form; `people` are the known people its recipients are matched to. */
  apply(fill: Fill, people: Identity[]): void;
  /** Carries a forwarded message's files over, while `alive`. */
  forward(sourceId: string, alive: () => boolean): Promise<void>;
  /** The source could not be read. */
  failed(): void;
}

/**
 * Fills the form once, from the request the composer was opened for (each
 * request is a composer of its own). Answers the known people, loaded for
 * the suggestions; the fill waits for them, so that each recipient is
 * matched to the identity it belongs to.
 */
export function useFill(overlay: ComposeOverlay, handlers: FillHandlers): Identity[] {
  const [request] = useState(overlay);
  const [identities, setIdentities] = useState<Identity[]>([]);
  const on = useLatest(handlers);
  useEffect(() => {
    let alive = true;
    const known = backend.listIdentities().catch((): Identity[] => []);
    void known.then((l) => alive && setIdentities(l));
    void (async () => {
      const draft = await conversationDraft(request);
      if (draft !== undefined) on.current.replaces(draft);
      try {
        const fill = await loadFill(request);
        if (!fill) return;
        const people = await known;
        if (!alive) return;
        on.current.apply(fill, people);
        if (fill.forwardOf) await on.current.forward(fill.forwardOf, () => alive);
      } catch {
        if (alive) on.current.failed();
      }
    })();
    return () => {
      alive = false;
    };
  }, [request, on]);
  return identities;
}
