import { afterEach, beforeEach, describe, expect, it, test } from "vitest";
import account from "../../test/fixtures/account.json";
import body from "../../test/fixtures/body.json";
import conversation from "../../test/fixtures/conversation.json";
import drafts from "../../test/fixtures/draft.json";
import folder from "../../test/fixtures/folder.json";
import identity from "../../test/fixtures/identity.json";
import message from "../../test/fixtures/message.json";
import outbox from "../../test/fixtures/outbox.json";
import { installFakeEngine, type FakeEngine } from "../../test/fake-engine";
import { accountDisplayName, backend, identityById, resetBackendState } from "./backend";
import { securityFromWire, securityToWire, splitRecipient, updateAccountInput, addAccountInput } from "./mapping";

let engine: FakeEngine;
beforeEach(() => {
  resetBackendState();
  engine = installFakeEngine();
});
afterEach(() => resetBackendState());

describe("wire records become the interface's models", () => {
  it("reads every view model through its wrapper", async () => {
    engine
      .reply("list_identities", [identity])
      .reply("list_conversations", [conversation])
      .reply("list_folders", [folder])
      .reply("list_outbox", outbox)
      .reply("list_drafts", drafts)
      .reply("list_messages", [message])
      .reply("get_message_body", body)
      .reply("list_accounts", [account]);

    expect(await backend.listIdentities()).toEqual([
      {
        id: identity.id,
        name: "Анна Петрова",
        primaryAddress: "anna@example.com",
        addresses: identity.addresses,
        isSelf: false,
        messageCount: 42,
        since: "",
        onlySpam: false,
      },
    ]);
    const [row] = await backend.listConversations();
    expect(row).toMatchObject({
      id: conversation.id,
      identityId: conversation.identity_id,
      participantsExtra: 2,
      isMailingList: false,
      lastMessageAt: conversation.last_message_at,
      snippet: conversation.snippet,
      unread: 3,
      pinned: true,
      muted: false,
      flagged: true,
      hasAttachments: true,
      allowRemoteImages: false,
    });
    expect(row).not.toHaveProperty("name");
    expect(row).not.toHaveProperty("avatarColor");

    expect(await backend.listFolders("a")).toEqual([
      { id: folder.id, accountId: folder.account_id, name: "Work/2024", specialUse: "none", unread: 5 },
    ]);
    expect(await backend.listOutbox()).toEqual([
      {
        id: outbox[0]!.id,
        toLabel: "bob@example.com, Eve <eve@example.com>",
        subject: "Отчёт",
        state: "failed",
        lastError: "smtp: 550 mailbox unavailable",
      },
      { id: outbox[1]!.id, toLabel: "—", subject: "", state: "pending" },
    ]);
    const [quoted, bare, emptyName] = await backend.listDrafts();
    expect(quoted).toMatchObject({ toName: "Иван Сидоров", toAddress: "ivan@example.com", conversationId: conversation.id });
    expect(bare).toEqual({ id: drafts[1]!.id, toLabel: "  bare@example.com ", toAddress: "bare@example.com", subject: "", snippet: "", timeLabel: "" });
    expect(emptyName).not.toHaveProperty("toName");
    expect(emptyName!.toAddress).toBe("only@example.com");

    expect(await backend.listMessages("c")).toEqual([
      expect.objectContaining({
        threadSubject: "Договор",
        fromIdentityId: identity.id,
        toLabel: "",
        attachments: [],
        hasAttachments: true,
        inSpamTrash: false,
        isDraft: false,
        folderId: "f-inbox",
        folderSpecialUse: "inbox",
        flags: ["seen"],
      }),
    ]);
    expect(await backend.getMessageBody("m", false)).toEqual({
      html: "<p>Привет</p>",
      blockedRemote: 2,
      attachments: [{ id: body.attachments[0]!.id, filename: "dogovor.pdf", mime: "application/pdf", sizeLabel: "1.5 МБ", inline: false }],
    });
    const [acc] = await backend.listAccounts();
    expect(acc).toEqual({
      id: account.id,
      email: "me@example.com",
      displayName: "Я",
      imapHost: "imap.example.com",
      imapPort: 993,
      imapSecurity: "ssl",
      smtpHost: "smtp.example.com",
      smtpPort: 587,
      smtpSecurity: "starttls",
      login: "",
      capabilities: ["IDLE", "QRESYNC"],
      selfAliases: ["me2@example.com"],
      state: "attention",
      pinnedCertSha256: "ab12",
      label: " Работа ",
    });
    expect(accountDisplayName(acc!)).toBe("Работа");
  });

  test.each([
    ["tls", "ssl"],
    ["start_tls", "starttls"],
    ["none", "none"],
    ["STARTTLS", "none"],
    ["", "none"],
  ])("incoming security %j reads as %j", (wire, ui) => expect(securityFromWire(wire)).toBe(ui));

  test.each([
    ["ssl", "tls"],
    ["starttls", "start_tls"],
    ["none", "none"],
    ["tls", "none"],
    ["SSL", "none"],
  ])("outgoing security %j is sent as %j", (ui, wire) => expect(securityToWire(ui)).toBe(wire));

  test.each([
    ['"Иван" <i@x.ru>', { toName: "Иван", toAddress: "i@x.ru" }],
    ["Иван Сидоров <i@x.ru>   ", { toName: "Иван Сидоров", toAddress: "i@x.ru" }],
    ['" " <i@x.ru>', { toAddress: "i@x.ru" }],
    ["<i@x.ru>", { toAddress: "i@x.ru" }],
    ["  i@x.ru ", { toAddress: "i@x.ru" }],
    ["Иван <i@x.ru> хвост", { toAddress: "Иван <i@x.ru> хвост" }],
  ])("the first recipient %j", (text, expected) => expect(splitRecipient(text)).toEqual(expected));

  test.each([
    [{ label: " Работа ", displayName: "Я", email: "me@x" }, "Работа"],
    [{ label: "  ", displayName: " Я ", email: "me@x" }, "Я"],
    [{ displayName: "", email: "me@x" }, "me@x"],
    [{ label: null, displayName: null, email: "me@x" }, "me@x"],
  ])("account shown name %#", (a, name) => expect(accountDisplayName(a)).toBe(name));
});

test.each<[string, unknown, { recoveryCode: string; signInError: string | null }]>([
  ["the code of a full sign-up", "c0de", { recoveryCode: "c0de", signInError: null }],
  ["the code beside a failed sign-in", { recoveryCode: "c0de", signInError: "account: boom" }, { recoveryCode: "c0de", signInError: "account: boom" }],
])("account_link answers %s", async (_n, wire, model) => {
  engine.reply("account_link", wire);
  expect(await backend.accountLink("e", "p", "RUB")).toEqual(model);
});

describe("account inputs", () => {
  const form = {
    email: "  me@example.com ",
    displayName: " Я ",
    password: "  secret with spaces  ",
    imapHost: " imap.example.com ",
    imapPort: 993,
    imapSecurity: "ssl",
    smtpHost: " smtp.example.com",
    smtpPort: 465,
    smtpSecurity: "starttls",
    login: "   ",
    selfAliases: ["a@example.com"],
  };

  it("sends the add input trimmed, the password as typed", () => {
    expect(addAccountInput(form)).toEqual({
      email: "me@example.com",
      display_name: "Я",
      password: "  secret with spaces  ",
      imap_host: "imap.example.com",
      imap_port: 993,
      imap_security: "tls",
      smtp_host: "smtp.example.com",
      smtp_port: 465,
      smtp_security: "start_tls",
      login: null,
      self_aliases: ["a@example.com"],
      pinned_cert_sha256: null,
    });
  });

  test.each([
    ["  pass word ", "  pass word "],
    ["    ", null],
    ["", null],
  ])("an update keeps the password %j as %j", (password, sent) => {
    expect(updateAccountInput({ ...form, password }).password).toBe(sent);
  });

  test.each([
    [undefined, null],
    [null, null],
    ["  Личный  ", "Личный"],
  ])("an update sends the label %j as %j and no certificate", (label, sent) => {
    const input = updateAccountInput({ ...form, label });
    expect(input.label).toBe(sent);
    expect(input).not.toHaveProperty("pinned_cert_sha256");
    expect(input).not.toHaveProperty("email");
  });
});

describe("the identity cache", () => {
  it("keeps what list_identities knew when rows refresh the name", async () => {
    engine.reply("list_identities", [identity]);
    await backend.listIdentities();
    engine.reply("list_conversations", [{ ...conversation, name: "Анна П.", primary_address: "a.petrova@work.example" }]);
    await backend.listConversations();
    expect(identityById(identity.id)).toMatchObject({
      name: "Анна П.",
      primaryAddress: "a.petrova@work.example",
      addresses: identity.addresses,
      messageCount: 42,
    });
  });

  it("makes entries from rows and placeholders for unknown ids", async () => {
    engine.reply("get_conversation", { ...conversation, identity_id: "new", primary_address: "" });
    await backend.getConversation("x");
    expect(identityById("new")).toEqual({
      id: "new",
      name: "Анна Петрова",
      primaryAddress: "",
      addresses: [],
      isSelf: false,
      messageCount: 0,
      since: "",
    });
    expect(identityById("nobody")).toEqual({ id: "nobody", name: "nobody", primaryAddress: "", addresses: [], isSelf: false, messageCount: 0, since: "" });
    engine.reply("get_conversation", null);
    expect(await backend.getConversation("gone")).toBeUndefined();
  });

  it("renames in the cache before the call, and not at all for a blank name", async () => {
    engine.reply("list_identities", [identity]).hold("rename_identity");
    await backend.listIdentities();
    const pending = backend.renameIdentity(identity.id, "  Аня  ");
    expect(identityById(identity.id).name).toBe("Аня");
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    engine.heldCalls("rename_identity")[0]!.resolve(null);
    await pending;
    expect(engine.callsOf("rename_identity")).toEqual([{ identityId: identity.id, name: "Аня" }]);
    await backend.renameIdentity(identity.id, "   ");
    expect(engine.count("rename_identity")).toBe(1);
  });
});

describe("the other answers", () => {
  it("read search hits, guesses, checks, reply contexts and drafts for editing", async () => {
    const o = (await import("../../test/fixtures/others.json")).default;
    engine
      .reply("search", o.search)
      .reply("autodiscover", o.autodiscover)
      .reply("verify_account", o.verify)
      .reply("reply_context", o.reply_context)
      .reply("draft_for_edit", o.draft_for_edit);
    expect(await backend.search("договор")).toEqual([{ messageId: "m1", conversationId: "c1", subject: "Договор", snippet: "…подпиши…" }]);
    expect(await backend.autodiscover("me@example.com")).toEqual({
      imapHost: "imap.example.com", imapPort: 993, imapSecurity: "ssl", smtpHost: "smtp.example.com", smtpPort: 587, smtpSecurity: "starttls", login: "me",
    });
    const v = await backend.verifyAccount({ email: "e", displayName: "", password: "p", imapHost: "h", imapPort: 1, imapSecurity: "ssl", smtpHost: "h", smtpPort: 2, smtpSecurity: "none", login: "", selfAliases: [] });
    expect(v).toEqual({ ok: false, capabilities: ["IMAP4rev1"], error: "imap: login failed" });
    expect(await backend.replyContext("m", "reply")).toEqual({
      to: ["anna@example.com"], cc: [], subject: "Re: Договор", inReplyTo: "<a@b>", references: ["<a@b>"], quotedText: "> текст", accountId: "acc", fromAddress: null,
    });
    expect(await backend.draftForEdit("m")).toEqual({
      accountId: "acc", to: ["b@x.ru"], cc: [], subject: "s", textBody: "t", fromAddress: "me2@example.com",
      attachments: [{ id: "f1", filename: "a.txt", mime: "text/plain", sizeLabel: "10 Б", inline: true }],
    });
    engine.reply("autodiscover", null);
    expect(await backend.autodiscover("x@y")).toBeUndefined();
  });
});
