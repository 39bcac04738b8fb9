import type { MailPrefill } from "./mailto";

export type ScopeKind = "all" | "flagged" | "drafts" | "outbox" | "folder";

export interface Scope {
  label: string;
  kind: ScopeKind;
  accountId?: string;
  folderId?: string;
  specialUse?: string;
  /** A folder scope's account as the rail names it, for a title in the language shown now. */
  accountName?: string;
}

export type ComposeMode = "new" | "reply" | "replyAll" | "forward" | "newTopic" | "edit";

export type Overlay =
  | { kind: "none" }
  | { kind: "compose"; mode: ComposeMode; conversationId?: string; messageId?: string; prefill?: MailPrefill }
  | { kind: "search" }
  | { kind: "identity"; identityId: string }
  | { kind: "settings"; accountId?: string }
  | { kind: "feedback" };

export type ConnStatus = "online" | "offline" | "partial";

export const ALL_SCOPE: Scope = { label: "Все", kind: "all" };

/** Two scopes are the same place when kind, folder and account agree. */
export function samePlace(a: Scope, b: Scope): boolean {
  return a.kind === b.kind && a.folderId === b.folderId && a.accountId === b.accountId;
}

export function connStatusOf(online: Record<string, boolean>): ConnStatus {
  const values = Object.values(online);
  if (!values.includes(false)) return "online";
  if (values.every((v) => !v)) return "offline";
  return "partial";
}
