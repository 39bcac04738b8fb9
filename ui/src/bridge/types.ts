// The interface's own models of the engine's records (camelCase). The wire
// records most of them are read from are in wire.ts; the answers already in
// this shape (settings, vault sync, cloud account) are their own wire type.
export type SecurityUi = "ssl" | "starttls" | "none";
export type AccountState = "ok" | "syncing" | "offline" | "attention";
export type Platform = "ios" | "macos" | "windows" | "linux" | "android" | "web" | "unknown";

export interface Identity {
  id: string;
  name: string;
  primaryAddress: string;
  addresses: string[];
  isSelf: boolean;
  messageCount: number;
  since: string;
  onlySpam?: boolean;
}

export interface ConversationRow {
  id: string;
  identityId: string;
  participantsExtra: number;
  isMailingList: boolean;
  lastTimeLabel: string;
  lastMessageAt: number;
  snippet: string;
  unread: number;
  pinned: boolean;
  muted: boolean;
  flagged: boolean;
  hasAttachments: boolean;
  allowRemoteImages: boolean;
}

export interface Folder {
  id: string;
  accountId: string;
  name: string;
  specialUse: string;
  unread: number;
}

export interface OutboxItem {
  id: string;
  toLabel: string;
  subject: string;
  state: string;
  lastError?: string;
}

export interface DraftItem {
  id: string;
  toLabel: string;
  toName?: string;
  toAddress?: string;
  subject: string;
  snippet: string;
  timeLabel: string;
  conversationId?: string;
}

export interface Attachment {
  id: string;
  filename: string;
  mime: string;
  sizeLabel: string;
  inline: boolean;
}

export interface Message {
  id: string;
  accountId: string;
  conversationId: string;
  threadId: string;
  threadSubject: string;
  fromIdentityId: string;
  outgoing: boolean;
  toLabel: string;
  timeLabel: string;
  date: number;
  snippet: string;
  flags: string[];
  attachments: Attachment[];
  hasAttachments: boolean;
  inSpamTrash: boolean;
  isDraft: boolean;
  /** The folder the message lies in and that folder's special use ("inbox", "sent", …, "none");
   * absent on a local card that names no stored message yet. */
  folderId?: string;
  folderSpecialUse?: string;
  /** The Sent copy of a send the server has not taken yet: still going, or failed; with its send's id. */
  sendState?: "sending" | "failed";
  sendActionId?: string;
}

export interface MessageBody {
  html?: string;
  text?: string;
  /** How many remote images the engine held back. */
  blockedRemote: number;
  attachments: Attachment[];
}

/** What opening a conversation reads at once; `body` is the opened message's, when the store had it. */
export interface ConversationOpening {
  conversation?: ConversationRow;
  messages: Message[];
  body?: { messageId: string; images: boolean; body: MessageBody };
}

export interface SearchHit {
  messageId: string;
  /** Null for a message that belongs to no conversation. */
  conversationId: string | null;
  subject: string;
  snippet: string;
}

export interface Account {
  id: string;
  email: string;
  displayName: string;
  imapHost: string;
  imapPort: number;
  imapSecurity: SecurityUi;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: SecurityUi;
  login: string;
  capabilities: string[];
  selfAliases: string[];
  state: AccountState;
  signature?: string;
  pinnedCertSha256?: string;
  avatarDataUrl?: string;
  label?: string;
}

export interface ServerGuess {
  imapHost: string;
  imapPort: number;
  imapSecurity: SecurityUi;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: SecurityUi;
  login: string;
}

export interface Verification {
  ok: boolean;
  capabilities: string[];
  error?: string;
  serverCertSha256?: string;
}

export interface PickedFile {
  filename: string;
  mimeType: string;
  contentB64: string;
  size: number;
}

export interface ReplyContext {
  to: string[];
  cc: string[];
  subject: string;
  inReplyTo: string | null;
  references: string[];
  quotedText: string;
  accountId: string;
  fromAddress: string | null;
}

export interface DraftForEdit {
  accountId: string;
  to: string[];
  cc: string[];
  subject: string;
  textBody: string;
  attachments: Attachment[];
  conversationId?: string;
  fromAddress?: string;
}

export interface Settings {
  notificationsEnabled: boolean;
  notifyAccounts: string[];
  sound: boolean;
  blockRemoteImages: boolean;
  syncMonths: number;
  syncIntervalMin: number;
  sendDelaySecs: number;
  theme: string;
  density: string;
  readingSize: string;
  accent: string;
  showPreview: boolean;
  messageActionLabels: boolean;
  encryptLocalDb: boolean;
  checkUpdates: boolean;
  mutedAddresses: string[];
}

/**
 * What creating a cloud account answers: its recovery code, shown once, and
 * the error of the sign-in that follows the registration when only the
 * registration went through (the account exists; signing in again can work).
 */
export interface AccountLinked {
  recoveryCode: string;
  signInError: string | null;
}

export interface UpdateInfo {
  version: string;
  url: string;
}

export interface SidebarCounts {
  unread: number;
  outbox: number;
}

export interface SettingsSyncResult {
  version: number;
  pushed: boolean;
  appliedRemote: boolean;
  skippedReason: string | null;
}

export interface SettingsSyncProbe {
  remoteExists: boolean;
  differs: boolean;
  /** 0 when there is no vault or the probe was skipped. */
  remoteVersion: number;
}

/** The cloud account as account_status answers it. */
export interface AccountStatusVm {
  configured: boolean;
  linked: boolean;
  email: string | null;
  subscription: SubscriptionVm | null;
  lastSyncAt: string | null;
}

export interface SubscriptionVm {
  plan: string;
  status: string;
  isBeta: boolean;
  priceCents: number;
  currency: string;
  currentPeriodEnd: string;
  cancelAtPeriodEnd: boolean;
}

/** A device signed in to the cloud account. */
export interface DeviceVm {
  id: string;
  name: string;
  platform: string;
  createdAt: string;
  lastSeenAt: string;
  isCurrent: boolean;
}

/** A correspondent merge_candidates offers to merge with another. */
export interface MergeCandidate {
  identityId: string;
  name: string;
  address: string;
  reason: string;
}

/** Where save_attachments wrote each file it saved, and the ids of those it could not. */
export interface SavedAttachments {
  saved: string[];
  failed: string[];
}

export interface ExportedAttachments {
  cancelled: boolean;
  total: number;
  prepared: number;
  exported: number;
}

/** What the account forms hand over (interface forms of the security values). */
export interface AccountInput {
  email: string;
  displayName: string;
  password: string;
  imapHost: string;
  imapPort: number;
  imapSecurity: string;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: string;
  login: string;
  selfAliases: string[];
  pinnedCertSha256?: string | null;
  label?: string | null;
}

export interface DraftRecipient {
  name?: string | null;
  address: string;
}

export interface DraftAttachmentInput {
  filename: string;
  mimeType: string;
  contentB64: string;
}

/** The composer's draft. */
export interface ComposerDraft {
  accountId: string;
  to: DraftRecipient[];
  cc: DraftRecipient[];
  subject: string;
  textBody: string;
  htmlBody: string | null;
  attachments: DraftAttachmentInput[];
  inReplyTo: string | null;
  references: string[];
  replacesMessageId?: string;
  fromAddress?: string;
}

export interface FeedbackImage {
  name: string;
  mime: string;
  dataB64: string;
}

export type CoreEvent = { type: string; [key: string]: unknown };
