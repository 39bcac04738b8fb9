import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, test, vi } from "vitest";
import settings from "../../test/fixtures/settings.json";
import { installFakeEngine, settle, type FakeEngine } from "../../test/fake-engine";
import { backend, heldIdentities, identityById, loadPlatformName, platformName, resetBackendState } from "./backend";
import { onSettingsChanged, subscribeCoreEvents, useCoreReload } from "./events";
import type { ComposerDraft, Settings } from "./types";

let engine: FakeEngine;
beforeEach(() => {
  resetBackendState();
  engine = installFakeEngine();
});
afterEach(() => {
  vi.useRealTimers();
  resetBackendState();
});

const form = {
  email: " me@x.ru ",
  displayName: "Я",
  password: "pw",
  imapHost: "imap",
  imapPort: 993,
  imapSecurity: "ssl",
  smtpHost: "smtp",
  smtpPort: 587,
  smtpSecurity: "starttls",
  login: "me",
  selfAliases: [],
};
const wireForm = {
  email: "me@x.ru",
  display_name: "Я",
  password: "pw",
  imap_host: "imap",
  imap_port: 993,
  imap_security: "tls",
  smtp_host: "smtp",
  smtp_port: 587,
  smtp_security: "start_tls",
  login: "me",
  self_aliases: [],
  pinned_cert_sha256: null,
};
const draft: ComposerDraft = {
  accountId: "acc",
  to: [{ name: "  ", address: " a@x.ru " }, { name: " Боб ", address: "b@x.ru" }],
  cc: [],
  subject: "Тема",
  textBody: "текст",
  htmlBody: "<p>текст</p>",
  attachments: [{ filename: "a.txt", mimeType: "text/plain", contentB64: "YQ==" }],
  inReplyTo: null,
  references: [],
};
const wireDraft = {
  account_id: "acc",
  to: [{ name: null, address: "a@x.ru" }, { name: "Боб", address: "b@x.ru" }],
  cc: [],
  subject: "Тема",
  text_body: "текст",
  html_body: "<p>текст</p>",
  attachments: [{ filename: "a.txt", mime_type: "text/plain", content_b64: "YQ==" }],
  in_reply_to: null,
  references: [],
};

// Each wrapper: how it is called, the command it sends, the arguments.
const wrappers: [string, () => Promise<unknown>, string, Record<string, unknown>, unknown?][] = [
  ["listIdentities", () => backend.listIdentities(), "list_identities", {}, []],
  ["mergeIdentities", () => backend.mergeIdentities("f", "i"), "merge_identities", { fromIdentityId: "f", intoIdentityId: "i" }],
  ["renameIdentity", () => backend.renameIdentity("i", " Имя "), "rename_identity", { identityId: "i", name: "Имя" }],
  ["mergeCandidates", () => backend.mergeCandidates("i"), "merge_candidates", { identityId: "i" }, []],
  [
    "listIdentityRange",
    () => backend.listIdentityRange("i1", "ан", 200, 100),
    "list_identity_range",
    { excludeId: "i1", query: "ан", offset: 200, limit: 100 },
    { total: 0, rows: [] },
  ],
  ["splitIdentity", () => backend.splitIdentity("a@x", null), "split_identity", { address: "a@x", displayName: null }, "new"],
  ["listConversations", () => backend.listConversations(), "list_conversations", { filter: "all", accountId: null, folderId: null }, []],
  ["listConversations(folder)", () => backend.listConversations("folder", "a", "f"), "list_conversations", { filter: "folder", accountId: "a", folderId: "f" }, []],
  [
    "listConversationRange",
    () => backend.listConversationRange("unread", "a", "f", 200, 100),
    "list_conversation_range",
    { filter: "unread", accountId: "a", folderId: "f", offset: 200, limit: 100 },
    { total: 0, rows: [] },
  ],
  ["getConversation", () => backend.getConversation("c"), "get_conversation", { id: "c" }],
  ["listFolders", () => backend.listFolders("a"), "list_folders", { accountId: "a" }, []],
  ["sidebarCounts", () => backend.sidebarCounts(), "sidebar_counts", {}, { unread: 1, outbox: 2 }],
  ["listOutbox", () => backend.listOutbox(), "list_outbox", {}, []],
  ["listDrafts", () => backend.listDrafts(), "list_drafts", {}, []],
  ["draftForConversation", () => backend.draftForConversation("c"), "draft_for_conversation", { conversationId: "c" }],
  ["listMessages", () => backend.listMessages("c"), "list_messages", { conversationId: "c" }, []],
  ["search", () => backend.search("  from:anna "), "search", { query: "from:anna" }, { hits: [] }],
  ["syncAccount", () => backend.syncAccount("a"), "sync_account", { accountId: "a" }],
  ["getMessageBody", () => backend.getMessageBody("m", true), "get_message_body", { messageId: "m", allowImages: true }, { blocked_remote: 0 }],
  ["fetchAttachment", () => backend.fetchAttachment("x"), "fetch_attachment", { attachmentId: "x" }, "/p"],
  ["saveAttachment", () => backend.saveAttachment("x", "/d/f"), "save_attachment", { attachmentId: "x", destPath: "/d/f" }],
  ["saveAttachments", () => backend.saveAttachments(["x"], "/d"), "save_attachments", { attachmentIds: ["x"], destDir: "/d" }, { saved: [], failed: [] }],
  ["exportAttachments", () => backend.exportAttachments(["x"]), "export_attachments", { attachmentIds: ["x"] }, {}],
  ["previewAttachment", () => backend.previewAttachment("x", "f.pdf"), "preview_attachment", { attachmentId: "x", filename: "f.pdf" }],
  ["setAllowRemoteImages", () => backend.setAllowRemoteImages("i", true), "set_allow_remote_images", { identityId: "i", allow: true }],
  ["platformName", () => backend.platformName(), "platform_name", {}, "linux"],
  ["autodiscover", () => backend.autodiscover("me@x"), "autodiscover", { email: "me@x" }],
  ["verifyAccount", () => backend.verifyAccount(form), "verify_account", { input: wireForm }, { ok: true }],
  ["verifyExistingAccount", () => backend.verifyAccount(form, "a"), "verify_existing_account", { accountId: "a", input: wireForm }, { ok: true }],
  ["addAccount", () => backend.addAccount(form), "add_account", { input: wireForm }, "id"],
  ["listAccounts", () => backend.listAccounts(), "list_accounts", {}, []],
  ["updateAccount", () => backend.updateAccount("a", { ...form, label: "L" }), "update_account", {
    accountId: "a",
    input: { display_name: "Я", imap_host: "imap", imap_port: 993, imap_security: "tls", smtp_host: "smtp", smtp_port: 587, smtp_security: "start_tls", login: "me", self_aliases: [], password: "pw", label: "L" },
  }],
  ["removeAccount", () => backend.removeAccount("a"), "remove_account", { accountId: "a" }],
  ["setSignature", () => backend.setSignature("a", "  -- \n Я "), "set_signature", { accountId: "a", signature: "  -- \n Я " }],
  ["setSignature(blank)", () => backend.setSignature("a", " \n "), "set_signature", { accountId: "a", signature: null }],
  ["setAccountAvatar", () => backend.setAccountAvatar("a", "iVBO"), "set_account_avatar", { accountId: "a", imageB64: "iVBO" }],
  ["getSettings", () => backend.getSettings(), "get_settings", {}, settings],
  ["updateSettingsAndPush", () => backend.updateSettingsAndPush(settings as Settings), "update_settings", { settings }],
  ["encryptionSupported", () => backend.encryptionSupported(), "encryption_supported", {}, false],
  ["clearCache", () => backend.clearCache(), "clear_cache", {}],
  ["cacheSize", () => backend.cacheSize(), "cache_size", {}, 10],
  ["emptyFolder", () => backend.emptyFolder("a", "f"), "empty_folder", { accountId: "a", folderId: "f" }],
  ["markSeen", () => backend.markSeen(["m"], true), "mark_seen", { messageIds: ["m"], seen: true }, ["x"]],
  ["setFlag", () => backend.setFlag(["m"], false), "set_flag", { messageIds: ["m"], flagged: false }, ["x"]],
  ["archive", () => backend.archive(["m"]), "archive", { messageIds: ["m"] }, ["x"]],
  ["unarchive", () => backend.unarchive(["m"]), "unarchive", { messageIds: ["m"] }, ["x"]],
  ["delete", () => backend.delete(["m"]), "delete", { messageIds: ["m"] }, ["x"]],
  ["restore", () => backend.restore(["m"]), "restore", { messageIds: ["m"] }, ["x"]],
  ["spam", () => backend.spam(["m"]), "spam", { messageIds: ["m"] }, ["x"]],
  ["notSpam", () => backend.notSpam(["m"]), "not_spam", { messageIds: ["m"] }, ["x"]],
  ["pin", () => backend.pin("c", true), "pin", { conversationId: "c", pinned: true }],
  ["muteAndPush", () => backend.muteAndPush("c", false), "mute", { conversationId: "c", muted: false }],
  ["undoAction", () => backend.undoAction("x"), "undo_action", { actionId: "x" }, true],
  ["readAttachment", () => backend.readAttachment("/f"), "read_attachment", { path: "/f" }, { name: "f", mime: "t", b64: "", size: 0 }],
  ["send", () => backend.send(draft, 5, true), "send", { draft: wireDraft, delaySecs: 5, optimistic: true }, "act"],
  ["send(replacing)", () => backend.send({ ...draft, replacesMessageId: "d", fromAddress: "me@x" }, 0, false), "send", {
    draft: { ...wireDraft, replaces_message_id: "d", from_address: "me@x" }, delaySecs: 0, optimistic: false,
  }, "act"],
  ["saveDraft", () => backend.saveDraft(draft), "save_draft", { draft: wireDraft }, "m"],
  ["saveDraftLocal", () => backend.saveDraftLocal(draft), "save_draft_local", { draft: wireDraft }, "m"],
  ["cancelSend", () => backend.cancelSend("x"), "cancel_send", { actionId: "x" }, true],
  ["retryOutbox", () => backend.retryOutbox("x"), "retry_outbox", { actionId: "x" }, true],
  ["discardOutbox", () => backend.discardOutbox("x"), "discard_outbox", { actionId: "x" }, true],
  ["replyContext", () => backend.replyContext("m", "reply_all"), "reply_context", { messageId: "m", mode: "reply_all" }, {}],
  ["draftForEdit", () => backend.draftForEdit("m"), "draft_for_edit", { messageId: "m" }, {}],
  ["draftForEdit", () => backend.draftForEdit("m", true), "draft_for_edit", { messageId: "m", fetchBody: true }, {}],
  ["submitFeedback", () => backend.submitFeedback("idea", "t", null, [{ name: "s.png", mime: "image/png", dataB64: "iV" }]), "submit_feedback", {
    kind: "idea", text: "t", email: null, images: [{ name: "s.png", mime: "image/png", data_b64: "iV" }],
  }],
  ["checkUpdate", () => backend.checkUpdate(), "check_update", {}],
  ["appVersion", () => backend.appVersion(), "app_version", {}, "0.3.9"],
  ["accountStatus", () => backend.accountStatus(), "account_status", {}, {}],
  ["accountLink", () => backend.accountLink("e", "p", "EUR"), "account_link", { email: "e", password: "p", currency: "EUR" }, "code"],
  ["accountLoginCancellingPush", () => backend.accountLoginCancellingPush("e", "p"), "account_login", { email: "e", password: "p" }],
  ["accountLogout", () => backend.accountLogout(), "account_logout", {}],
  ["accountRecoverCancellingPush", () => backend.accountRecoverCancellingPush("e", "r", "n"), "account_recover", { email: "e", recoveryCode: "r", newPassword: "n" }],
  ["accountChangePassword", () => backend.accountChangePassword("e", "c", "n"), "account_change_password", { email: "e", currentPassword: "c", newPassword: "n" }],
  ["accountDelete", () => backend.accountDelete("e", "p"), "account_delete", { email: "e", password: "p" }],
  ["accountDevices", () => backend.accountDevices(), "account_devices", {}, []],
  ["accountRevokeDevice", () => backend.accountRevokeDevice("d"), "account_revoke_device", { deviceId: "d" }],
  ["subscriptionCancel", () => backend.subscriptionCancel(), "subscription_cancel", {}, {}],
  ["subscriptionResume", () => backend.subscriptionResume(), "subscription_resume", {}, {}],
  ["syncPush", () => backend.syncPush(), "sync_push", {}, {}],
  ["syncPull", () => backend.syncPull(), "sync_pull", {}, {}],
  ["syncPushOverwrite", () => backend.syncPushOverwrite(), "sync_push_overwrite", {}, {}],
  ["syncProbe", () => backend.syncProbe(), "sync_probe", {}, {}],
];

describe("wrappers", () => {
  test.each(wrappers)("%s sends %s", async (_label, call, command, args, answer) => {
    engine.reply(command, answer === undefined ? null : answer);
    await call();
    expect(engine.calls.filter((c) => c.name !== "__events")).toEqual([{ name: command, args }]);
  });

  it("covers every command the interface uses", () => {
    const used = new Set(wrappers.map((w) => w[2]));
    // The desktop calls all commands but subscription_get.
    expect(used.has("subscription_get")).toBe(false);
    expect(used.size).toBe(78);
  });

  test.each(["", "   ", "\n\t"])("a blank search %j calls nothing", async (q) => {
    expect(await backend.search(q)).toEqual([]);
    expect(engine.calls).toEqual([]);
  });

  it("passes a command's failure on as its text and a channel failure as an Error", async () => {
    engine.fail("save_attachment", "attachment-too-large");
    await expect(backend.saveAttachment("a", "/x")).rejects.toBe("attachment-too-large");
    engine.breakChannel("list_accounts", "reply lost");
    const err = await backend.listAccounts().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe("reply lost");
    const missing = await backend.appVersion().catch((e: unknown) => e);
    expect(missing).toBe("Command app_version not found");
    delete (window as { __ostrakon?: unknown }).__ostrakon;
    await expect(backend.appVersion()).rejects.toBeInstanceOf(Error);
  });
});

describe("identities", () => {
  const wire = (id: string, name: string) => ({ id, name, primary_address: `${id}@x.ru`, addresses: [`${id}@x.ru`], is_self: false, message_count: 1, only_spam: false });

  it("runs one load at a time: asks made meanwhile share one more, whose answer they all get", async () => {
    engine.hold("list_identities");
    const first = backend.listIdentities();
    const second = backend.listIdentities();
    const third = backend.listIdentities();
    await settle();
    expect(engine.count("list_identities")).toBe(1);
    expect(heldIdentities()).toBeNull();
    engine.heldCalls("list_identities")[0]!.resolve([wire("a", "Анна")]);
    expect((await first).map((i) => i.name)).toEqual(["Анна"]);
    await settle();
    expect(engine.count("list_identities")).toBe(2);
    engine.heldCalls("list_identities")[1]!.resolve([wire("a", "Анна"), wire("b", "Борис")]);
    expect(await second).toBe(await third);
    expect((await third).map((i) => i.id)).toEqual(["a", "b"]);
    expect(heldIdentities()).toBe(await third);
    // A failed load lets the next ask start at once; the held answer stays.
    const failing = backend.listIdentities();
    await settle();
    engine.heldCalls("list_identities")[2]!.reject("database error: busy");
    await expect(failing).rejects.toBe("database error: busy");
    expect(heldIdentities()!.map((i) => i.id)).toEqual(["a", "b"]);
    void backend.listIdentities();
    await settle();
    expect(engine.count("list_identities")).toBe(4);
  });

  it("a rename shows in the held answer and the cache before the command", async () => {
    engine.reply("list_identities", [wire("a", "Анна"), wire("b", "Борис")]);
    await backend.listIdentities();
    engine.hold("rename_identity");
    void backend.renameIdentity("b", "  Борис П. ");
    expect(heldIdentities()!.map((i) => i.name)).toEqual(["Анна", "Борис П."]);
    expect(identityById("b").name).toBe("Борис П.");
  });
});

describe("conversation lists", () => {
  it("runs one load a place at a time: asks made meanwhile share one more; another place loads beside it", async () => {
    const row = (id: string) => ({ id, identity_id: `i-${id}`, name: id, primary_address: `${id}@x.ru`, last_message_at: 1, snippet: "", unread: 0 });
    engine.hold("list_conversations");
    const first = backend.listConversations();
    const second = backend.listConversations();
    const third = backend.listConversations("all", null, null);
    const folder = backend.listConversations("all", "a", "f");
    await settle();
    expect(engine.callsOf("list_conversations")).toEqual([
      { filter: "all", accountId: null, folderId: null },
      { filter: "all", accountId: "a", folderId: "f" },
    ]);
    engine.heldCalls("list_conversations")[0]!.resolve([row("c1")]);
    expect((await first).map((r) => r.id)).toEqual(["c1"]);
    await settle();
    // The asks made while the first ran get an answer begun after them.
    expect(engine.count("list_conversations")).toBe(3);
    engine.heldCalls("list_conversations")[2]!.resolve([row("c1"), row("c2")]);
    expect(await second).toBe(await third);
    expect((await third).map((r) => r.id)).toEqual(["c1", "c2"]);
    engine.heldCalls("list_conversations")[1]!.reject("database error: busy");
    await expect(folder).rejects.toBe("database error: busy");
    // Nothing runs now: the next ask starts at once.
    void backend.listConversations();
    void backend.listConversations("all", "a", "f");
    await settle();
    expect(engine.count("list_conversations")).toBe(5);
  });
});

describe("platform name", () => {
  test.each([
    ["linux", "linux", false],
    ["ios", "ios", false],
    ["beos", "unknown", true],
    [7, "unknown", true],
  ])("the engine's %j becomes %j", async (value, name, warned) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    engine.reply("platform_name", value);
    expect(platformName()).toBe("unknown");
    expect(await loadPlatformName()).toBe(name);
    expect(platformName()).toBe(name);
    if (warned) expect(warn).toHaveBeenCalledWith(`backend: неизвестная платформа от ядра: ${value} — считаем "unknown"`);
    else expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
  });

  it("a failed read gives unknown", async () => {
    engine.fail("platform_name", "boom");
    expect(await loadPlatformName()).toBe("unknown");
  });
});

describe("settings push", () => {
  it("pushes once, 2 s after the last of a run of changes", async () => {
    vi.useFakeTimers();
    engine.reply("update_settings", null).reply("sync_push", {}).reply("mute", null);
    for (let i = 0; i < 3; i++) {
      await backend.updateSettingsAndPush(settings as Settings);
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(engine.count("sync_push")).toBe(0);
    await vi.advanceTimersByTimeAsync(1499);
    expect(engine.count("sync_push")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(engine.count("sync_push")).toBe(1);
    await backend.muteAndPush("c", true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(engine.count("sync_push")).toBe(2);
    await vi.advanceTimersByTimeAsync(10000);
    expect(engine.count("sync_push")).toBe(2);
  });

  it("a failed change schedules nothing and a failed push is dropped", async () => {
    vi.useFakeTimers();
    engine.fail("update_settings", "database error: full").fail("sync_push", "account: not linked");
    await expect(backend.updateSettingsAndPush(settings as Settings)).rejects.toBe("database error: full");
    await vi.advanceTimersByTimeAsync(3000);
    expect(engine.count("sync_push")).toBe(0);
    engine.reply("update_settings", null);
    await backend.updateSettingsAndPush(settings as Settings);
    await vi.advanceTimersByTimeAsync(2000);
    expect(engine.count("sync_push")).toBe(1);
  });

  // The first sync after signing in compares both sides; a push merged first
  // would let the server's copy overwrite the change unasked.
  test.each([
    ["account_login", () => backend.accountLoginCancellingPush("e", "p")],
    ["account_recover", () => backend.accountRecoverCancellingPush("e", "code", "p")],
  ])("a change just before %s is left to the first sync", async (command, signIn) => {
    vi.useFakeTimers();
    engine.reply("update_settings", null).reply("sync_push", {}).reply(command, null);
    await backend.updateSettingsAndPush(settings as Settings);
    await vi.advanceTimersByTimeAsync(1000);
    await signIn();
    await vi.advanceTimersByTimeAsync(5000);
    expect(engine.count("sync_push")).toBe(0);
  });
});

describe("events", () => {
  it("hands on well-formed core events only, and stops when asked", async () => {
    const seen: unknown[] = [];
    const stop = subscribeCoreEvents((e) => seen.push(e));
    await settle();
    engine.emitCore({ type: "newMessages", accountId: "a", count: 2 });
    engine.emitCore(null);
    engine.emitCore("settingsChanged");
    engine.emitCore({ kind: "x" });
    engine.emit("deep-link:opened", ["mailto:a@b"]);
    await settle();
    expect(seen).toEqual([{ type: "newMessages", accountId: "a", count: 2 }]);
    stop();
    engine.emitCore({ type: "newMessages", accountId: "a", count: 3 });
    await settle();
    expect(seen).toHaveLength(1);
  });

  it("onSettingsChanged can be cancelled before the subscription completes", async () => {
    const cb = vi.fn();
    const cancel = onSettingsChanged(cb);
    cancel();
    await settle();
    engine.emitCore({ type: "settingsChanged" });
    await settle();
    expect(cb).not.toHaveBeenCalled();
    const live = onSettingsChanged(cb);
    await settle();
    engine.emitCore({ type: "accountsChanged" });
    engine.emitCore({ type: "settingsChanged" });
    await settle();
    expect(cb).toHaveBeenCalledTimes(1);
    live();
  });

  it("useCoreReload calls the latest reload 300 ms after the last watched event", async () => {
    vi.useFakeTimers();
    const first = vi.fn();
    const second = vi.fn();
    const { rerender, unmount } = renderHook(({ fn }) => useCoreReload(fn), { initialProps: { fn: first } });
    await act(() => vi.advanceTimersByTimeAsync(0));
    for (const type of ["syncProgress", "newMessages", "folderUpdated", "actionApplied", "accountsChanged"]) {
      engine.emitCore({ type });
      await act(() => vi.advanceTimersByTimeAsync(100));
    }
    rerender({ fn: second });
    await act(() => vi.advanceTimersByTimeAsync(199));
    expect(second).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    engine.emitCore({ type: "connectionState", accountId: "a", online: true });
    engine.emitCore({ type: "settingsChanged" });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(second).toHaveBeenCalledTimes(1);
    engine.emitCore({ type: "newMessages" });
    await act(() => vi.advanceTimersByTimeAsync(100));
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(second).toHaveBeenCalledTimes(1);
  });
});
