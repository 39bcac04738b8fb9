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
  ComposerDraft,
  ConversationRow,
  DraftForEdit,
  DraftItem,
  FeedbackImage,
  Folder,
  Identity,
  Message,
  MessageBody,
  OutboxItem,
  PickedFile,
  Platform,
  ReplyContext,
  SearchHit,
  ServerGuess,
  Settings,
  SettingsSyncProbe,
  SettingsSyncResult,
  SidebarCounts,
  UpdateInfo,
  Verification,
} from "./types";

type Wire = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

// ---- identity cache ----

const identities = new Map<string, Identity>();
// The last whole answer of list_identities, in its order: what a picker shows
// while its own load is under way (a hundred thousand people take seconds).
let identityList: readonly Identity[] | null = null;

function cacheRow(w: Wire): void {
  const id: string = w.identity_id;
  const primary: string = w.primary_address ?? "";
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
  const load: Promise<Identity[]> = invoke<Wire[]>("list_identities")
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

export function platformName(): Platform {
  return platform;
}

export async function loadPlatformName(): Promise<Platform> {
  try {
    const value = await invoke<unknown>("platform_name");
    if (typeof value === "string" && (PLATFORMS as readonly string[]).includes(value)) {
      platform = value as Platform;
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
    invoke("sync_push").catch(() => {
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
  mergeIdentities: (fromIdentityId: string, intoIdentityId: string) =>
    none(invoke("merge_identities", { fromIdentityId, intoIdentityId })),
  async renameIdentity(identityId: string, name: string): Promise<void> {
    const trimmed = name.trim();
    if (!trimmed) return;
    const held = identities.get(identityId);
    if (held) {
      identities.set(identityId, { ...held, name: trimmed });
      identityList = identityList?.map((i) => (i.id === identityId ? { ...i, name: trimmed } : i)) ?? null;
      identitiesChanged();
    }
    await invoke("rename_identity", { identityId, name: trimmed });
  },
  mergeCandidates: (identityId: string) =>
    invoke<{ identityId: string; name: string; address: string; reason: string }[]>("merge_candidates", { identityId }),
  splitIdentity: (address: string, displayName: string | null) =>
    invoke<string>("split_identity", { address, displayName }),

  // lists
  listConversations(filter = "all", accountId: string | null = null, folderId: string | null = null): Promise<ConversationRow[]> {
    return sharedConversationLoad(JSON.stringify([filter, accountId, folderId]), async () => {
      const rows = await invoke<Wire[]>("list_conversations", { filter, accountId, folderId });
      const start = performance.now();
      for (const r of rows) cacheRow(r);
      const now = Date.now();
      const mapped = rows.map((r) => m.mapConversation(r, now));
      measureSince("ostrakon:map-conversations", start, mapped.length);
      return mapped;
    });
  },
  async getConversation(id: string): Promise<ConversationRow | undefined> {
    const row = await invoke<Wire | null>("get_conversation", { id });
    if (!row) return undefined;
    cacheRow(row);
    return m.mapConversation(row);
  },
  listFolders: async (accountId: string): Promise<Folder[]> =>
    (await invoke<Wire[]>("list_folders", { accountId })).map(m.mapFolder),
  sidebarCounts: () => invoke<SidebarCounts>("sidebar_counts"),
  listOutbox: async (): Promise<OutboxItem[]> => (await invoke<Wire[]>("list_outbox")).map(m.mapOutboxItem),
  listDrafts: async (): Promise<DraftItem[]> => (await invoke<Wire[]>("list_drafts")).map(m.mapDraftItem),
  async draftForConversation(conversationId: string): Promise<DraftItem | null> {
    const d = await invoke<Wire | null>("draft_for_conversation", { conversationId });
    return d ? m.mapDraftItem(d) : null;
  },
  listMessages: async (conversationId: string): Promise<Message[]> =>
    (await invoke<Wire[]>("list_messages", { conversationId })).map(m.mapMessage),
  async search(query: string): Promise<SearchHit[]> {
    const q = query.trim();
    if (!q) return [];
    const result = await invoke<{ hits?: Wire[] }>("search", { query: q });
    return (result?.hits ?? []).map(m.mapSearchHit);
  },
  syncAccount: (accountId: string) => none(invoke("sync_account", { accountId })),

  // reading
  getMessageBody: async (messageId: string, allowImages: boolean): Promise<MessageBody> =>
    m.mapMessageBody(await invoke<Wire>("get_message_body", { messageId, allowImages })),
  fetchAttachment: (attachmentId: string) => invoke<string>("fetch_attachment", { attachmentId }),
  saveAttachment: (attachmentId: string, destPath: string) =>
    none(invoke("save_attachment", { attachmentId, destPath })),
  saveAttachments: (attachmentIds: string[], destDir: string) =>
    invoke<{ saved: string[]; failed: unknown[] }>("save_attachments", { attachmentIds, destDir }),
  exportAttachments: (attachmentIds: string[]) =>
    invoke<{ cancelled: boolean; total: number; prepared: number; exported: number }>("export_attachments", { attachmentIds }),
  previewAttachment: (attachmentId: string, filename: string) =>
    none(invoke("preview_attachment", { attachmentId, filename })),
  setAllowRemoteImages: (identityId: string, allow: boolean) =>
    none(invoke("set_allow_remote_images", { identityId, allow })),

  // platform and accounts
  platformName: loadPlatformName,
  async autodiscover(email: string): Promise<ServerGuess | undefined> {
    const g = await invoke<Wire | null>("autodiscover", { email });
    return g ? m.mapServerGuess(g) : undefined;
  },
  async verifyAccount(input: AccountInput, accountId?: string): Promise<Verification> {
    const wire = m.addAccountInput(input);
    const result =
      accountId !== undefined
        ? await invoke<Wire>("verify_existing_account", { accountId, input: wire })
        : await invoke<Wire>("verify_account", { input: wire });
    return m.mapVerification(result);
  },
  addAccount: (input: AccountInput) => invoke<string>("add_account", { input: m.addAccountInput(input) }),
  listAccounts: async (): Promise<Account[]> => (await invoke<Wire[]>("list_accounts")).map(m.mapAccount),
  updateAccount: (accountId: string, input: Omit<AccountInput, "email">) =>
    none(invoke("update_account", { accountId, input: m.updateAccountInput(input) })),
  removeAccount: (accountId: string) => none(invoke("remove_account", { accountId })),
  setSignature: (accountId: string, signature: string) =>
    none(invoke("set_signature", { accountId, signature: signature.trim() ? signature : null })),
  setAccountAvatar: (accountId: string, imageB64: string | null) =>
    none(invoke("set_account_avatar", { accountId, imageB64 })),

  // settings and cache
  getSettings: () => invoke<Settings>("get_settings"),
  /** Stores the settings, then pushes them to the cloud vault once changes pause. */
  async updateSettingsAndPush(settings: Settings): Promise<void> {
    await invoke("update_settings", { settings });
    schedulePush();
  },
  encryptionSupported: () => invoke<boolean>("encryption_supported"),
  clearCache: () => none(invoke("clear_cache")),
  cacheSize: () => invoke<number>("cache_size"),
  emptyFolder: (accountId: string, folderId: string) => none(invoke("empty_folder", { accountId, folderId })),

  // local actions
  markSeen: (messageIds: string[], seen: boolean) => invoke<string[]>("mark_seen", { messageIds, seen }),
  setFlag: (messageIds: string[], flagged: boolean) => invoke<string[]>("set_flag", { messageIds, flagged }),
  archive: (messageIds: string[]) => invoke<string[]>("archive", { messageIds }),
  unarchive: (messageIds: string[]) => invoke<string[]>("unarchive", { messageIds }),
  delete: (messageIds: string[]) => invoke<string[]>("delete", { messageIds }),
  restore: (messageIds: string[]) => invoke<string[]>("restore", { messageIds }),
  spam: (messageIds: string[]) => invoke<string[]>("spam", { messageIds }),
  notSpam: (messageIds: string[]) => invoke<string[]>("not_spam", { messageIds }),
  pin: (conversationId: string, pinned: boolean) => none(invoke("pin", { conversationId, pinned })),
  /** Mutes or unmutes, then pushes the settings (muted addresses live there) once changes pause. */
  async muteAndPush(conversationId: string, muted: boolean): Promise<void> {
    await invoke("mute", { conversationId, muted });
    schedulePush();
  },
  undoAction: (actionId: string) => invoke<boolean>("undo_action", { actionId }),

  // composing
  readAttachment: async (path: string): Promise<PickedFile> =>
    m.mapPickedFile(await invoke<Wire>("read_attachment", { path })),
  send: (draft: ComposerDraft, delaySecs: number, optimistic: boolean) =>
    invoke<string>("send", { draft: m.draftInput(draft), delaySecs, optimistic }),
  saveDraft: (draft: ComposerDraft) => invoke<string>("save_draft", { draft: m.draftInput(draft) }),
  saveDraftLocal: (draft: ComposerDraft) => invoke<string>("save_draft_local", { draft: m.draftInput(draft) }),
  cancelSend: (actionId: string) => invoke<boolean>("cancel_send", { actionId }),
  retryOutbox: (actionId: string) => invoke<boolean>("retry_outbox", { actionId }),
  discardOutbox: (actionId: string) => invoke<boolean>("discard_outbox", { actionId }),
  replyContext: async (messageId: string, mode: "reply" | "reply_all" | "forward"): Promise<ReplyContext> =>
    m.mapReplyContext(await invoke<Wire>("reply_context", { messageId, mode })),
  draftForEdit: async (messageId: string): Promise<DraftForEdit> =>
    m.mapDraftForEdit(await invoke<Wire>("draft_for_edit", { messageId })),

  // application
  submitFeedback: (kind: string, text: string, email: string | null, images: FeedbackImage[]) =>
    none(
      invoke("submit_feedback", {
        kind,
        text,
        email,
        images: images.map((i) => ({ name: i.name, mime: i.mime, data_b64: i.dataB64 })),
      }),
    ),
  checkUpdate: () => invoke<UpdateInfo | null>("check_update"),
  appVersion: () => invoke<string>("app_version"),

  // cloud account
  accountStatus: () => invoke<unknown>("account_status"),
  accountLink: async (email: string, password: string, currency: string): Promise<AccountLinked> =>
    m.mapAccountLinked(await invoke<string | Wire>("account_link", { email, password, currency })),
  /** Drops a settings push still waiting, then signs in: the first sync that follows compares both sides. */
  accountLoginCancellingPush: (email: string, password: string) => {
    cancelPendingPush();
    return none(invoke("account_login", { email, password }));
  },
  accountLogout: () => none(invoke("account_logout")),
  /** Drops a settings push still waiting, then recovers the account and signs in, as accountLoginCancellingPush. */
  accountRecoverCancellingPush: (email: string, recoveryCode: string, newPassword: string) => {
    cancelPendingPush();
    return none(invoke("account_recover", { email, recoveryCode, newPassword }));
  },
  accountChangePassword: (email: string, currentPassword: string, newPassword: string) =>
    none(invoke("account_change_password", { email, currentPassword, newPassword })),
  accountDelete: (email: string, password: string) => none(invoke("account_delete", { email, password })),
  accountDevices: () => invoke<unknown[]>("account_devices"),
  accountRevokeDevice: (deviceId: string) => none(invoke("account_revoke_device", { deviceId })),
  subscriptionCancel: () => invoke<unknown>("subscription_cancel"),
  subscriptionResume: () => invoke<unknown>("subscription_resume"),
  syncPush: () => invoke<SettingsSyncResult>("sync_push"),
  syncPull: () => invoke<SettingsSyncResult>("sync_pull"),
  syncPushOverwrite: () => invoke<SettingsSyncResult>("sync_push_overwrite"),
  syncProbe: () => invoke<SettingsSyncProbe>("sync_probe"),
};

export type Backend = typeof backend;

export { accountDisplayName } from "./mapping";
