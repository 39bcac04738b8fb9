// What each engine command answers, key for key as the engine writes it:
// the snake_case view models the mapping turns into the interface's models,
// and the answers that already have the interface's camelCase shape (the
// settings, the vault sync and the cloud account) by their model types.
import type {
  AccountState,
  AccountStatusVm,
  DeviceVm,
  ExportedAttachments,
  MergeCandidate,
  SavedAttachments,
  Settings,
  SettingsSyncProbe,
  SettingsSyncResult,
  SidebarCounts,
  SubscriptionVm,
  UpdateInfo,
} from "./types";

export interface IdentityWire {
  id: string;
  name: string;
  primary_address: string;
  addresses: string[];
  is_self: boolean;
  avatar_color: number;
  message_count: number;
  only_spam: boolean;
}

/** A row of list_conversations and get_conversation: its correspondent's name comes along. */
export interface ConversationWire {
  id: string;
  identity_id: string;
  name: string;
  primary_address: string;
  avatar_color: number;
  participants_extra: number;
  is_mailing_list: boolean;
  last_message_at: number;
  snippet: string;
  unread: number;
  pinned: boolean;
  muted: boolean;
  flagged: boolean;
  has_attachments: boolean;
  allow_remote_images: boolean;
}

export interface FolderWire {
  id: string;
  account_id: string;
  name: string;
  /** "inbox", "sent", "drafts", "trash", "junk", "archive" or "none". */
  special_use: string;
  unread: number;
  total: number;
}

export interface OutboxItemWire {
  id: string;
  account_id: string;
  to: string[];
  subject: string;
  /** "pending", "in_flight", "done" or "failed". */
  state: string;
  last_error: string | null;
  created_at: number;
}

export interface DraftItemWire {
  id: string;
  account_id: string;
  conversation_id: string | null;
  to: string[];
  subject: string;
  snippet: string;
  date: number;
}

export interface AttachmentWire {
  id: string;
  filename: string;
  mime_type: string;
  size: number;
  is_inline: boolean;
}

export interface MessageWire {
  id: string;
  account_id: string;
  conversation_id: string;
  thread_id: string;
  subject: string;
  from_identity_id: string;
  date: number;
  outgoing: boolean;
  snippet: string;
  flags: string[];
  has_attachments: boolean;
  // body_loaded comes too; nothing here reads it.
  in_spam_trash: boolean;
  is_draft: boolean;
  folder_id: string;
  folder_special_use: string;
  /** "sending" or "failed" for the Sent copy of a send still in the outbox; "none" otherwise. */
  send_state?: string;
  send_action_id?: string;
}

export interface MessageBodyWire {
  html: string | null;
  text: string | null;
  blocked_remote: number;
  attachments: AttachmentWire[];
}

/** get_conversation and list_messages in one answer, with the body the view opens expanded when the store holds it. */
export interface OpenConversationWire {
  conversation: ConversationWire | null;
  messages: MessageWire[];
  body: { message_id: string; allow_images: boolean; body: MessageBodyWire } | null;
}

export interface SearchHitWire {
  message_id: string;
  conversation_id: string | null;
  subject: string | null;
  snippet: string | null;
}

export interface SearchWire {
  hits: SearchHitWire[];
}

/** The engine's security texts; the forms use their own (see securityFromWire). */
export type SecurityWire = "tls" | "start_tls" | "none";

/** The servers of a mail account, as an account and both its inputs carry them. */
export interface ServerSettingsWire {
  imap_host: string;
  imap_port: number;
  imap_security: SecurityWire;
  smtp_host: string;
  smtp_port: number;
  smtp_security: SecurityWire;
  login: string | null;
}

export interface AccountWire extends ServerSettingsWire {
  id: string;
  email: string;
  display_name: string;
  capabilities: string[];
  self_aliases: string[];
  state: AccountState;
  signature: string | null;
  pinned_cert_sha256: string | null;
  avatar_data_url: string | null;
  label: string | null;
}

/** What autodiscover guesses for an address: the servers, always with a login. */
export interface ServerGuessWire extends Omit<ServerSettingsWire, "login"> {
  login: string;
}

export interface VerificationWire {
  ok: boolean;
  capabilities: string[];
  error: string | null;
  server_cert_sha256: string | null;
}

/** account_link: the recovery code alone, or with the error of the sign-in that failed after it. */
export type AccountLinkWire = string | { recoveryCode: string; signInError: string };

/** A file read with read_attachment. */
export interface PickedFileWire {
  name: string;
  mime: string;
  size: number;
  b64: string;
}

export interface ReplyContextWire {
  to: string[];
  cc: string[];
  subject: string;
  in_reply_to: string | null;
  references: string[];
  quoted_text: string;
  account_id: string;
  from_address: string | null;
}

export interface DraftForEditWire {
  account_id: string;
  conversation_id: string | null;
  to: string[];
  cc: string[];
  subject: string;
  text_body: string;
  attachments: AttachmentWire[];
  from_address: string | null;
}

// ---- what the interface sends in the records the engine reads ----

/** add_account's and the checks' input. */
export interface AddAccountInputWire extends ServerSettingsWire {
  email: string;
  display_name: string;
  password: string;
  self_aliases: string[];
  pinned_cert_sha256: string | null;
}

/** update_account's input: a null password keeps the stored one. */
export interface UpdateAccountInputWire extends ServerSettingsWire {
  display_name: string;
  self_aliases: string[];
  password: string | null;
  label: string | null;
}

export interface DraftInputWire {
  account_id: string;
  to: { name: string | null; address: string }[];
  cc: { name: string | null; address: string }[];
  subject: string;
  text_body: string;
  html_body: string | null;
  attachments: { filename: string; mime_type: string; content_b64: string }[];
  in_reply_to: string | null;
  references: string[];
  replaces_message_id?: string;
  from_address?: string;
}

/** Rows of list_conversations from an offset, beside the whole list's length. */
export interface ConversationRangeWire {
  total: number;
  rows: ConversationWire[];
}

/** Each command the interface sends, and its answer; null for those that answer nothing. */
export interface CommandAnswers {
  // identities
  list_identities: IdentityWire[];
  list_identity_range: { total: number; rows: IdentityWire[] };
  merge_identities: null;
  rename_identity: null;
  merge_candidates: MergeCandidate[];
  split_identity: string;
  set_allow_remote_images: null;

  // lists
  list_conversations: ConversationWire[];
  list_conversation_range: ConversationRangeWire;
  get_conversation: ConversationWire | null;
  list_folders: FolderWire[];
  sidebar_counts: SidebarCounts;
  list_outbox: OutboxItemWire[];
  list_drafts: DraftItemWire[];
  draft_for_conversation: DraftItemWire | null;
  list_messages: MessageWire[];
  open_conversation: OpenConversationWire;
  search: SearchWire;
  sync_account: null;

  // reading
  get_message_body: MessageBodyWire;
  fetch_attachment: string;
  save_attachment: null;
  save_attachments: SavedAttachments;
  export_attachments: ExportedAttachments;
  preview_attachment: null;

  // platform and accounts
  platform_name: string;
  autodiscover: ServerGuessWire | null;
  verify_account: VerificationWire;
  verify_existing_account: VerificationWire;
  add_account: string;
  list_accounts: AccountWire[];
  update_account: null;
  remove_account: null;
  set_signature: null;
  set_account_avatar: null;

  // settings and cache
  get_settings: Settings;
  update_settings: null;
  encryption_supported: boolean;
  clear_cache: null;
  cache_size: number;
  empty_folder: null;

  // local actions: each answers the ids of the actions it queued
  mark_seen: string[];
  set_flag: string[];
  archive: string[];
  unarchive: string[];
  delete: string[];
  restore: string[];
  spam: string[];
  not_spam: string[];
  pin: null;
  mute: null;
  undo_action: boolean;

  // composing
  read_attachment: PickedFileWire;
  send: string;
  save_draft: string;
  save_draft_local: string;
  cancel_send: boolean;
  retry_outbox: boolean;
  discard_outbox: boolean;
  reply_context: ReplyContextWire;
  draft_for_edit: DraftForEditWire;

  // application
  submit_feedback: null;
  check_update: UpdateInfo | null;
  app_version: string;

  // cloud account and the settings vault
  account_status: AccountStatusVm;
  account_link: AccountLinkWire;
  account_login: null;
  account_logout: null;
  account_recover: null;
  account_change_password: null;
  account_delete: null;
  account_devices: DeviceVm[];
  account_revoke_device: null;
  subscription_cancel: SubscriptionVm;
  subscription_resume: SubscriptionVm;
  sync_push: SettingsSyncResult;
  sync_pull: SettingsSyncResult;
  sync_push_overwrite: SettingsSyncResult;
  sync_probe: SettingsSyncProbe;
}

export type Command = keyof CommandAnswers;
