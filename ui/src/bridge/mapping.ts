// Wire records (snake_case view models) to the interface's models.
import { formatFileSize, relativeLabel, timeLabel } from "./labels";
import type {
  Account,
  AccountInput,
  AccountLinked,
  Attachment,
  ComposerDraft,
  ConversationRow,
  DraftForEdit,
  DraftItem,
  Folder,
  Identity,
  Message,
  MessageBody,
  OutboxItem,
  PickedFile,
  ReplyContext,
  SearchHit,
  SecurityUi,
  ServerGuess,
  Verification,
} from "./types";
import type {
  AccountLinkWire,
  AccountWire,
  AddAccountInputWire,
  AttachmentWire,
  ConversationWire,
  DraftForEditWire,
  DraftInputWire,
  DraftItemWire,
  FolderWire,
  IdentityWire,
  MessageBodyWire,
  MessageWire,
  OutboxItemWire,
  PickedFileWire,
  ReplyContextWire,
  SearchHitWire,
  SecurityWire,
  ServerSettingsWire,
  ServerGuessWire,
  UpdateAccountInputWire,
  VerificationWire,
} from "./wire";

// The engine is trusted for the shape of its records (wire.ts); the
// defaults below also read the shorter records the tests hand in.

export function securityToWire(ui: string): SecurityWire {
  if (ui === "ssl") return "tls";
  if (ui === "starttls") return "start_tls";
  return "none";
}

export function securityFromWire(wire: string): SecurityUi {
  if (wire === "tls") return "ssl";
  if (wire === "start_tls") return "starttls";
  return "none";
}

const opt = <T>(v: T | null | undefined): T | undefined => (v === null ? undefined : v);

export function mapIdentity(w: IdentityWire): Identity {
  return {
    id: w.id,
    name: w.name,
    primaryAddress: w.primary_address,
    addresses: w.addresses ?? [],
    isSelf: !!w.is_self,
    messageCount: w.message_count ?? 0,
    since: "",
    onlySpam: !!w.only_spam,
  };
}

export function mapConversation(w: ConversationWire, now?: number): ConversationRow {
  return {
    id: w.id,
    identityId: w.identity_id,
    participantsExtra: w.participants_extra ?? 0,
    isMailingList: !!w.is_mailing_list,
    lastTimeLabel: relativeLabel(w.last_message_at, now),
    lastMessageAt: w.last_message_at,
    snippet: w.snippet,
    unread: w.unread,
    pinned: !!w.pinned,
    muted: !!w.muted,
    flagged: !!w.flagged,
    hasAttachments: !!w.has_attachments,
    allowRemoteImages: !!w.allow_remote_images,
  };
}

export function mapFolder(w: FolderWire): Folder {
  return {
    id: w.id,
    accountId: w.account_id,
    name: w.name,
    specialUse: w.special_use,
    unread: w.unread,
  };
}

const toLabel = (to: string[] | null | undefined) => (to && to.length > 0 ? to.join(", ") : "—");

export function mapOutboxItem(w: OutboxItemWire): OutboxItem {
  const item: OutboxItem = { id: w.id, toLabel: toLabel(w.to), subject: w.subject, state: w.state };
  if (w.last_error !== null && w.last_error !== undefined) item.lastError = w.last_error;
  return item;
}

/** The first recipient of a draft: `Name <address>` or a bare address. */
export function splitRecipient(text: string): { toName?: string; toAddress: string } {
  const m = /^(.*)<([^<>]*)>\s*$/s.exec(text);
  if (!m) return { toAddress: text.trim() };
  let name = m[1]!.trim();
  if (name.startsWith('"')) name = name.slice(1);
  if (name.endsWith('"')) name = name.slice(0, -1);
  name = name.trim();
  const out: { toName?: string; toAddress: string } = { toAddress: m[2]!.trim() };
  if (name) out.toName = name;
  return out;
}

export function mapDraftItem(w: DraftItemWire): DraftItem {
  const item: DraftItem = {
    id: w.id,
    toLabel: toLabel(w.to),
    subject: w.subject,
    snippet: w.snippet,
    timeLabel: timeLabel(w.date),
  };
  const first: string | undefined = w.to?.[0];
  if (first !== undefined) Object.assign(item, splitRecipient(first));
  if (w.conversation_id !== null && w.conversation_id !== undefined) item.conversationId = w.conversation_id;
  return item;
}

export function mapAttachment(w: AttachmentWire): Attachment {
  return { id: w.id, filename: w.filename, mime: w.mime_type, sizeLabel: formatFileSize(w.size ?? 0), inline: !!w.is_inline };
}

export function mapMessage(w: MessageWire): Message {
  const unsent = w.send_state === "sending" || w.send_state === "failed" ? w.send_state : undefined;
  const message: Message = {
    id: w.id,
    accountId: w.account_id,
    conversationId: w.conversation_id,
    threadId: w.thread_id,
    threadSubject: w.subject,
    fromIdentityId: w.from_identity_id,
    outgoing: !!w.outgoing,
    toLabel: "",
    timeLabel: timeLabel(w.date),
    date: w.date,
    snippet: w.snippet,
    flags: w.flags ?? [],
    attachments: [],
    hasAttachments: !!w.has_attachments,
    inSpamTrash: !!w.in_spam_trash,
    isDraft: !!w.is_draft,
    folderId: w.folder_id ?? "",
    folderSpecialUse: w.folder_special_use ?? "none",
  };
  if (unsent) {
    message.sendState = unsent;
    message.sendActionId = w.send_action_id ?? "";
  }
  return message;
}

export function mapMessageBody(w: MessageBodyWire): MessageBody {
  const body: MessageBody = { blockedRemote: typeof w.blocked_remote === "number" ? w.blocked_remote : 0, attachments: (w.attachments ?? []).map(mapAttachment) };
  if (w.html !== null && w.html !== undefined) body.html = w.html;
  if (w.text !== null && w.text !== undefined) body.text = w.text;
  return body;
}

export function mapSearchHit(w: SearchHitWire): SearchHit {
  // A message without a subject or a text has neither on the wire.
  return { messageId: w.message_id, conversationId: w.conversation_id, subject: w.subject ?? "", snippet: w.snippet ?? "" };
}

export function mapAccount(w: AccountWire): Account {
  const a: Account = {
    id: w.id,
    email: w.email,
    displayName: w.display_name,
    imapHost: w.imap_host,
    imapPort: w.imap_port,
    imapSecurity: securityFromWire(w.imap_security),
    smtpHost: w.smtp_host,
    smtpPort: w.smtp_port,
    smtpSecurity: securityFromWire(w.smtp_security),
    login: w.login ?? "",
    capabilities: w.capabilities ?? [],
    selfAliases: w.self_aliases ?? [],
    state: w.state,
  };
  const signature = opt<string>(w.signature);
  if (signature !== undefined) a.signature = signature;
  const pinned = opt<string>(w.pinned_cert_sha256);
  if (pinned !== undefined) a.pinnedCertSha256 = pinned;
  const avatar = opt<string>(w.avatar_data_url);
  if (avatar !== undefined) a.avatarDataUrl = avatar;
  const label = opt<string>(w.label);
  if (label !== undefined) a.label = label;
  return a;
}

export function mapServerGuess(w: ServerGuessWire): ServerGuess {
  return {
    imapHost: w.imap_host,
    imapPort: w.imap_port,
    imapSecurity: securityFromWire(w.imap_security),
    smtpHost: w.smtp_host,
    smtpPort: w.smtp_port,
    smtpSecurity: securityFromWire(w.smtp_security),
    login: w.login,
  };
}

export function mapVerification(w: VerificationWire): Verification {
  const v: Verification = { ok: !!w.ok, capabilities: w.capabilities ?? [] };
  if (w.error !== null && w.error !== undefined) v.error = w.error;
  if (w.server_cert_sha256 !== null && w.server_cert_sha256 !== undefined) v.serverCertSha256 = w.server_cert_sha256;
  return v;
}

/** The code alone when the sign-in worked, else the code with its error. */
export function mapAccountLinked(w: AccountLinkWire): AccountLinked {
  if (typeof w === "string") return { recoveryCode: w, signInError: null };
  return { recoveryCode: w.recoveryCode, signInError: w.signInError ?? null };
}

export function mapPickedFile(w: PickedFileWire): PickedFile {
  return { filename: w.name, mimeType: w.mime, contentB64: w.b64, size: w.size };
}

export function mapReplyContext(w: ReplyContextWire): ReplyContext {
  return {
    to: w.to ?? [],
    cc: w.cc ?? [],
    subject: w.subject,
    inReplyTo: w.in_reply_to ?? null,
    references: w.references ?? [],
    quotedText: w.quoted_text,
    accountId: w.account_id,
    fromAddress: w.from_address ?? null,
  };
}

export function mapDraftForEdit(w: DraftForEditWire): DraftForEdit {
  const d: DraftForEdit = {
    accountId: w.account_id,
    to: w.to ?? [],
    cc: w.cc ?? [],
    subject: w.subject,
    textBody: w.text_body,
    attachments: (w.attachments ?? []).map(mapAttachment),
  };
  if (w.conversation_id !== null && w.conversation_id !== undefined) d.conversationId = w.conversation_id;
  if (w.from_address !== null && w.from_address !== undefined) d.fromAddress = w.from_address;
  return d;
}

export function accountDisplayName(a: { label?: string | null; displayName?: string | null; email: string }): string {
  const label = (a.label ?? "").trim();
  if (label) return label;
  const name = (a.displayName ?? "").trim();
  if (name) return name;
  return a.email;
}

const nullIfEmpty = (s: string) => (s === "" ? null : s);

// The servers as both account inputs send them, in their place among the keys.
function serverSettingsInput(i: Omit<AccountInput, "email">): ServerSettingsWire {
  return {
    imap_host: i.imapHost.trim(),
    imap_port: i.imapPort,
    imap_security: securityToWire(i.imapSecurity),
    smtp_host: i.smtpHost.trim(),
    smtp_port: i.smtpPort,
    smtp_security: securityToWire(i.smtpSecurity),
    login: nullIfEmpty(i.login.trim()),
  };
}

export function addAccountInput(i: AccountInput): AddAccountInputWire {
  return {
    email: i.email.trim(),
    display_name: i.displayName.trim(),
    password: i.password,
    ...serverSettingsInput(i),
    self_aliases: i.selfAliases,
    pinned_cert_sha256: i.pinnedCertSha256 ?? null,
  };
}

export function updateAccountInput(i: Omit<AccountInput, "email">): UpdateAccountInputWire {
  return {
    display_name: i.displayName.trim(),
    ...serverSettingsInput(i),
    self_aliases: i.selfAliases,
    // Sent as typed: spaces can be part of a password. Only a blank one
    // keeps the stored password.
    password: i.password.trim() === "" ? null : i.password,
    label: i.label === undefined || i.label === null ? null : i.label.trim(),
  };
}

export function draftInput(d: ComposerDraft): DraftInputWire {
  const recipient = (r: { name?: string | null; address: string }) => {
    const name = (r.name ?? "").trim();
    return { name: name === "" ? null : name, address: r.address.trim() };
  };
  const out: DraftInputWire = {
    account_id: d.accountId,
    to: d.to.map(recipient),
    cc: d.cc.map(recipient),
    subject: d.subject,
    text_body: d.textBody,
    html_body: d.htmlBody,
    attachments: d.attachments.map((a) => ({ filename: a.filename, mime_type: a.mimeType, content_b64: a.contentB64 })),
    in_reply_to: d.inReplyTo,
    references: d.references,
  };
  if (d.replacesMessageId !== undefined) out.replaces_message_id = d.replacesMessageId;
  if (d.fromAddress !== undefined) out.from_address = d.fromAddress;
  return out;
}
