// The interface's one way to the engine: a wrapper per command, the mapping
// of their answers, the identity cache, the platform name and the debounced
// settings push.
import { invoke } from "../platform/ipc";
import { measureSince } from "../platform/marks";
import * as m from "./mapping";
import type {
  Account,
  AccountInput,
  AccountLinked,
  AccountStatusVm,
  ComposerDraft,
  ConversationOpening,
  ConversationRow,
  DeviceVm,
  DraftForEdit,
  DraftItem,
  ExportedAttachments,
  FeedbackImage,
  Folder,
  Identity,
  MergeCandidate,
  Message,
  MessageBody,
  OutboxItem,
  PickedFile,
  Platform,
  ReplyContext,
  SavedAttachments,
  SearchHit,
  ServerGuess,
  Settings,
  SettingsSyncProbe,
  SettingsSyncResult,
  SubscriptionVm,
  Verification,
} from "./types";
import type { Command, CommandAnswers, ConversationWire } from "./wire";

/** Sends `name`; the answer has the type wire.ts gives the command. */
function command<K extends Command>(name: K, args?: Record<string, unknown>): Promise<CommandAnswers[K]> {
  return invoke<CommandAnswers[K]>(name, args);
}

// ---- identity cache ----

const identities = new Map<string, Identity>();
// The last whole answer of list_identities, in its order: what a picker shows
// while its own load is under way (a hundred thousand people take seconds).
let identityList: readonly Identity[] | null = null;

function cacheRow(w: ConversationWire): void {
  const id = w.identity_id;
  const primary = w.primary_address ?? "";
  const held = identities.get(id);
  if (held) {
    if (held.name !== w.name || held.primaryAddress !== primary) identities.set(id, { ...held, name: w.name, primaryAddress: primary });
  } else {
    identities.set(id, {
      id,
      name: w.name,
      primaryAddress: primary,
      addresses: primary ? [primary] : [],
      isSelf: false,
      messageCount: 0,
      since: "",
    });
  }
}

export function identityById(id: string): Identity {
  return (
    identities.get(id) ?? { id, name: id, primaryAddress: "", addresses: [], isSelf: false, messageCount: 0, since: "" }
  );
}

// Screens read the cache as they render; a whole new answer (or a rename)
// tells them to render again, so what they show does not wait for some other
// change of theirs.
let identityVersion = 0;
const identityWatchers = new Set<() => void>();

function identitiesChanged(): void {
  identityVersion++;
  for (const watcher of [...identityWatchers]) watcher();
}

/** Calls `watcher` whenever the identity cache took a new answer; answers the unsubscribe. */
export function watchIdentities(watcher: () => void): () => void {
  identityWatchers.add(watcher);
  return () => identityWatchers.delete(watcher);
}

/** Grows with every change `watchIdentities` reports. */
export function identityCacheVersion(): number {
  return identityVersion;
}

/** Every identity as list_identities last answered, or null before its first answer. */
export function heldIdentities(): readonly Identity[] | null {
  return identityList;
}

// Every identity is a long answer (seconds for a hundred thousand), and a
// picker opened and closed in quick succession asks again each time. One
// load runs at a time; those asked for meanwhile share one more that starts
// when it ends, so each caller still gets an answer newer than its ask.
let identityLoad: Promise<Identity[]> | null = null;
let identityNext: Promise<Identity[]> | null = null;
const ignore = () => undefined;

function startIdentityLoad(): Promise<Identity[]> {
  const load: Promise<Identity[]> = command("list_identities")
    .then((wire) => {
      const list = wire.map(m.mapIdentity);
      for (const i of list) identities.set(i.id, i);
      identityList = list;
      identitiesChanged();
      return list;
    })
    .finally(() => {
      if (identityLoad === load) identityLoad = null;
    });
  identityLoad = load;
  return load;
}

// The whole list is a long answer too (tens of megabytes for a hundred
// thousand conversations), asked for by the list, a card and the search
// overlay, and again by the list after each burst of actions. Per filter
// and place, the same rule: one load at a time, and those asked for while
// it runs share the one that starts when it ends.
interface Loads<T> {
  running: Promise<T>;
  next: Promise<T> | null;
}
const conversationLoads = new Map<string, Loads<ConversationRow[]>>();

function startConversationLoad(key: string, run: () => Promise<ConversationRow[]>): Promise<ConversationRow[]> {
  const entry: Loads<ConversationRow[]> = { running: run(), next: null };
  conversationLoads.set(key, entry);
  entry.running.then(ignore, ignore).then(() => {
    if (conversationLoads.get(key) === entry && !entry.next) conversationLoads.delete(key);
  });
  return entry.running;
}

function sharedConversationLoad(key: string, run: () => Promise<ConversationRow[]>): Promise<ConversationRow[]> {
  const entry = conversationLoads.get(key);
  if (!entry) return startConversationLoad(key, run);
  entry.next ??= entry.running.then(ignore, ignore).then(() => startConversationLoad(key, run));
  return entry.next;
}

export function clearIdentityCache(): void {
  identities.clear();
  identityList = null;
}

// ---- platform name ----

const PLATFORMS: readonly Platform[] = ["ios", "macos", "windows", "linux", "android", "web", "unknown"];
let platform: Platform = "unknown";

// The name is checked rather than trusted: an engine newer than the page may
// name a platform the page does not know.
function isPlatform(value: unknown): value is Platform {
  return PLATFORMS.some((p) => p === value);
}

export function platformName(): Platform {
  return platform;
}

export async function loadPlatformName(): Promise<Platform> {
  try {
    const value: unknown = await command("platform_name");
    if (isPlatform(value)) {
      platform = value;
    } else {
      console.warn(`backend: неизвестная платформа от ядра: ${String(value)} — считаем "unknown"`);
      platform = "unknown";
    }
  } catch {
    platform = "unknown";
  }
  return platform;
}

// ---- settings push ----

export const SETTINGS_PUSH_DELAY_MS = 2000;
let pushTimer: ReturnType<typeof setTimeout> | null = null;

function schedulePush(): void {
  if (pushTimer) clearTimeout(pushTimer);
  pushTimer = setTimeout(() => {
    pushTimer = null;
    command("sync_push").catch(() => {
      /* the next change or pull tries again */
    });
  }, SETTINGS_PUSH_DELAY_MS);
}

// Signing in to an existing cloud account starts its first sync, which
// compares both sides and lets the user choose. A push still pending from a
// change just before would merge without a common base first, the server's
// copy would win and the change would be lost without a question.
function cancelPendingPush(): void {
  if (pushTimer) clearTimeout(pushTimer);
  pushTimer = null;
}

/** Drops the bridge's module state (tests start each case clean). */
export function resetBackendState(): void {
  identities.clear();
  identityList = null;
  identityLoad = null;
  identityNext = null;
  conversationLoads.clear();
  platform = "unknown";
  cancelPendingPush();
}

const none = async (p: Promise<unknown>): Promise<void> => {
  await p;
};

// ---- wrappers ----

export const backend = {
  // identities
  listIdentities(): Promise<Identity[]> {
    if (identityNext) return identityNext;
    if (!identityLoad) return startIdentityLoad();
    identityNext = identityLoad.then(ignore, ignore).then(() => {
      identityNext = null;
      return startIdentityLoad();
    });
    return identityNext;
  },
  /**
   * The people the merge picker offers for `excludeId` from `offset`, at
   * most `limit`, matched by the engine against `query`; and how many it
   * offers in all.
   */
  async listIdentityRange(excludeId: string, query: string, offset: number, limit: number): Promise<{ total: number; rows: Identity[] }> {
    const range = await command("list_identity_range", { excludeId, query, offset, limit });
    return { total: range.total, rows: range.rows.map(m.mapIdentity) };
  },
  mergeIdentities: (fromIdentityId: string, intoIdentityId: string) =>
    none(command("merge_identities", { fromIdentityId, intoIdentityId })),
  async renameIdentity(identityId: string, name: string): Promise<void> {
    const trimmed = name.trim();
    if (!trimmed) return;
    const held = identities.get(identityId);
    if (held) {
      identities.set(identityId, { ...held, name: trimmed });
      identityList = identityList?.map((i) => (i.id === identityId ? { ...i, name: trimmed } : i)) ?? null;
      identitiesChanged();
    }
    await command("rename_identity", { identityId, name: trimmed });
  },
  mergeCandidates: (identityId: string): Promise<MergeCandidate[]> => command("merge_candidates", { identityId }),
  splitIdentity: (address: string, displayName: string | null) =>
    command("split_identity", { address, displayName }),

  // lists
  listConversations(filter = "all", accountId: string | null = null, folderId: string | null = null): Promise<ConversationRow[]> {
    return sharedConversationLoad(JSON.stringify([filter, accountId, folderId]), async () => {
      const rows = await command("list_conversations", { filter, accountId, folderId });
      const start = performance.now();
      for (const r of rows) cacheRow(r);
      const now = Date.now();
      const mapped = rows.map((r) => m.mapConversation(r, now));
      measureSince("ostrakon:map-conversations", start, mapped.length);
      return mapped;
    });
  },
  /** The rows of the same list from `offset`, at most `limit`, and the list's length. */
  async listConversationRange(
    filter: string,
    accountId: string | null,
    folderId: string | null,
    offset: number,
    limit: number,
  ): Promise<{ total: number; rows: ConversationRow[] }> {
    const range = await command("list_conversation_range", { filter, accountId, folderId, offset, limit });
    const start = performance.now();
    for (const r of range.rows) cacheRow(r);
    const now = Date.now();
    const rows = range.rows.map((r) => m.mapConversation(r, now));
    measureSince("ostrakon:map-conversations", start, rows.length);
    return { total: range.total, rows };
  },
  async getConversation(id: string): Promise<ConversationRow | undefined> {
    const row = await command("get_conversation", { id });
    if (!row) return undefined;
    cacheRow(row);
    return m.mapConversation(row);
  },
  listFolders: async (accountId: string): Promise<Folder[]> =>
    (await command("list_folders", { accountId })).map(m.mapFolder),
  sidebarCounts: () => command("sidebar_counts"),
  listOutbox: async (): Promise<OutboxItem[]> => (await command("list_outbox")).map(m.mapOutboxItem),
  listDrafts: async (): Promise<DraftItem[]> => (await command("list_drafts")).map(m.mapDraftItem),
  async draftForConversation(conversationId: string): Promise<DraftItem | null> {
    const d = await command("draft_for_conversation", { conversationId });
    return d ? m.mapDraftItem(d) : null;
  },
  listMessages: async (conversationId: string): Promise<Message[]> =>
    (await command("list_messages", { conversationId })).map(m.mapMessage),
  /** `spamTrashScope` and `messageId` name the message that opens expanded, as the view picks it. */
  async openConversation(id: string, opening: { spamTrashScope: boolean; messageId: string | null; blockRemoteImages: boolean }): Promise<ConversationOpening> {
    const w = await command("open_conversation", { id, ...opening });
    if (w.conversation) cacheRow(w.conversation);
    const out: ConversationOpening = { messages: w.messages.map(m.mapMessage) };
    if (w.conversation) out.conversation = m.mapConversation(w.conversation);
    if (w.body) out.body = { messageId: w.body.message_id, images: w.body.allow_images, body: m.mapMessageBody(w.body.body) };
    return out;
  },
  async search(query: string): Promise<SearchHit[]> {
    const q = query.trim();
    if (!q) return [];
    const result = await command("search", { query: q });
    return (result?.hits ?? []).map(m.mapSearchHit);
  },
  syncAccount: (accountId: string) => none(command("sync_account", { accountId })),

  // reading
  getMessageBody: async (messageId: string, allowImages: boolean): Promise<MessageBody> =>
    m.mapMessageBody(await command("get_message_body", { messageId, allowImages })),
  fetchAttachment: (attachmentId: string) => command("fetch_attachment", { attachmentId }),
  saveAttachment: (attachmentId: string, destPath: string) =>
    none(command("save_attachment", { attachmentId, destPath })),
  saveAttachments: (attachmentIds: string[], destDir: string): Promise<SavedAttachments> =>
    command("save_attachments", { attachmentIds, destDir }),
  exportAttachments: (attachmentIds: string[]): Promise<ExportedAttachments> => command("export_attachments", { attachmentIds }),
  previewAttachment: (attachmentId: string, filename: string) =>
    none(command("preview_attachment", { attachmentId, filename })),
  setAllowRemoteImages: (identityId: string, allow: boolean) =>
    none(command("set_allow_remote_images", { identityId, allow })),

  // platform and accounts
  platformName: loadPlatformName,
  async autodiscover(email: string): Promise<ServerGuess | undefined> {
    const g = await command("autodiscover", { email });
    return g ? m.mapServerGuess(g) : undefined;
  },
  async verifyAccount(input: AccountInput, accountId?: string): Promise<Verification> {
    const wire = m.addAccountInput(input);
    const result =
      accountId !== undefined
        ? await command("verify_existing_account", { accountId, input: wire })
        : await command("verify_account", { input: wire });
    return m.mapVerification(result);
  },
  addAccount: (input: AccountInput) => command("add_account", { input: m.addAccountInput(input) }),
  listAccounts: async (): Promise<Account[]> => (await command("list_accounts")).map(m.mapAccount),
  updateAccount: (accountId: string, input: Omit<AccountInput, "email">) =>
    none(command("update_account", { accountId, input: m.updateAccountInput(input) })),
  removeAccount: (accountId: string) => none(command("remove_account", { accountId })),
  setSignature: (accountId: string, signature: string) =>
    none(command("set_signature", { accountId, signature: signature.trim() ? signature : null })),
  setAccountAvatar: (accountId: string, imageB64: string | null) =>
    none(command("set_account_avatar", { accountId, imageB64 })),

  // settings and cache
  getSettings: (): Promise<Settings> => command("get_settings"),
  /** Stores the settings, then pushes them to the cloud vault once changes pause. */
  async updateSettingsAndPush(settings: Settings): Promise<void> {
    await command("update_settings", { settings });
    schedulePush();
  },
  encryptionSupported: () => command("encryption_supported"),
  clearCache: () => none(command("clear_cache")),
  cacheSize: () => command("cache_size"),
  emptyFolder: (accountId: string, folderId: string) => none(command("empty_folder", { accountId, folderId })),

  // local actions
  markSeen: (messageIds: string[], seen: boolean) => command("mark_seen", { messageIds, seen }),
  setFlag: (messageIds: string[], flagged: boolean) => command("set_flag", { messageIds, flagged }),
  archive: (messageIds: string[]) => command("archive", { messageIds }),
  unarchive: (messageIds: string[]) => command("unarchive", { messageIds }),
  delete: (messageIds: string[]) => command("delete", { messageIds }),
  restore: (messageIds: string[]) => command("restore", { messageIds }),
  spam: (messageIds: string[]) => command("spam", { messageIds }),
  notSpam: (messageIds: string[]) => command("not_spam", { messageIds }),
  pin: (conversationId: string, pinned: boolean) => none(command("pin", { conversationId, pinned })),
  /** Mutes or unmutes, then pushes the settings (muted addresses live there) once changes pause. */
  async muteAndPush(conversationId: string, muted: boolean): Promise<void> {
    await command("mute", { conversationId, muted });
    schedulePush();
  },
  undoAction: (actionId: string) => command("undo_action", { actionId }),

  // composing
  readAttachment: async (path: string): Promise<PickedFile> =>
    m.mapPickedFile(await command("read_attachment", { path })),
  send: (draft: ComposerDraft, delaySecs: number, optimistic: boolean) =>
    command("send", { draft: m.draftInput(draft), delaySecs, optimistic }),
  saveDraft: (draft: ComposerDraft) => command("save_draft", { draft: m.draftInput(draft) }),
  saveDraftLocal: (draft: ComposerDraft) => command("save_draft_local", { draft: m.draftInput(draft) }),
  cancelSend: (actionId: string) => command("cancel_send", { actionId }),
  retryOutbox: (actionId: string) => command("retry_outbox", { actionId }),
  discardOutbox: (actionId: string) => command("discard_outbox", { actionId }),
  replyContext: async (messageId: string, mode: "reply" | "reply_all" | "forward"): Promise<ReplyContext> =>
    m.mapReplyContext(await command("reply_context", { messageId, mode })),
  /** With `fetchBody`, a draft whose body is not stored yet is downloaded first, in the same call. */
  draftForEdit: async (messageId: string, fetchBody = false): Promise<DraftForEdit> =>
    m.mapDraftForEdit(await command("draft_for_edit", fetchBody ? { messageId, fetchBody } : { messageId })),

  // application
  submitFeedback: (kind: string, text: string, email: string | null, images: FeedbackImage[]) =>
    none(
      command("submit_feedback", {
        kind,
        text,
        email,
        images: images.map((i) => ({ name: i.name, mime: i.mime, data_b64: i.dataB64 })),
      }),
    ),
  checkUpdate: () => command("check_update"),
  appVersion: () => command("app_version"),

  // cloud account
  accountStatus: (): Promise<AccountStatusVm> => command("account_status"),
  accountLink: async (email: string, password: string, currency: string): Promise<AccountLinked> =>
    m.mapAccountLinked(await command("account_link", { email, password, currency })),
  /** Drops a settings push still waiting, then signs in: the first sync that follows compares both sides. */
  accountLoginCancellingPush: (email: string, password: string) => {
    cancelPendingPush();
    return none(command("account_login", { email, password }));
  },
  accountLogout: () => none(command("account_logout")),
  /** Drops a settings push still waiting, then recovers the account and signs in, as accountLoginCancellingPush. */
  accountRecoverCancellingPush: (email: string, recoveryCode: string, newPassword: string) => {
    cancelPendingPush();
    return none(command("account_recover", { email, recoveryCode, newPassword }));
  },
  accountChangePassword: (email: string, currentPassword: string, newPassword: string) =>
    none(command("account_change_password", { email, currentPassword, newPassword })),
  accountDelete: (email: string, password: string) => none(command("account_delete", { email, password })),
  accountDevices: (): Promise<DeviceVm[]> => command("account_devices"),
  accountRevokeDevice: (deviceId: string) => none(command("account_revoke_device", { deviceId })),
  subscriptionCancel: (): Promise<SubscriptionVm> => command("subscription_cancel"),
  subscriptionResume: (): Promise<SubscriptionVm> => command("subscription_resume"),
  syncPush: (): Promise<SettingsSyncResult> => command("sync_push"),
  syncPull: (): Promise<SettingsSyncResult> => command("sync_pull"),
  syncPushOverwrite: (): Promise<SettingsSyncResult> => command("sync_push_overwrite"),
  syncProbe: (): Promise<SettingsSyncProbe> => command("sync_probe"),
};

export type Backend = typeof backend;

export { accountDisplayName } from "./mapping";
