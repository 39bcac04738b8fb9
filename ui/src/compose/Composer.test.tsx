import { act, fireEvent, screen, within } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, test, vi } from "vitest";
import { quietEngine, renderWithProviders, setWindowWidth, SETTINGS } from "../../test/app-harness";
import body from "../../test/fixtures/body.json";
import identity from "../../test/fixtures/identity.json";
import type { FakeEngine } from "../../test/fake-engine";
import "../platform/deep-link";
import { useApp } from "../shell/AppProvider";
import { OverlayRouter } from "../shell/OverlayRouter";
import type { Overlay } from "../shell/state";

type ComposeOverlay = Extract<Overlay, { kind: "compose" }>;

function Host({ open }: { open: ComposeOverlay }) {
  const { overlay, openOverlay } = useApp();
  useEffect(() => openOverlay(open), [open, openOverlay]);
  return overlay.kind === "compose" ? <OverlayRouter /> : <output data-testid="closed" />;
}

async function tick(ms = 0) {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
    if (ms > 0) await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

function engineWith(delay: number): FakeEngine {
  return quietEngine()
    .reply("get_settings", { ...SETTINGS, sendDelaySecs: delay })
    .reply("list_identities", [])
    .reply("send", "act-1")
    .reply("save_draft", "d-close");
}

async function open(engine: FakeEngine, overlay: ComposeOverlay = { kind: "compose", mode: "new" }) {
  renderWithProviders(<Host open={overlay} />);
  await tick();
  await tick();
  return engine;
}

const subject = () => screen.getByLabelText("Тема") as HTMLInputElement;
const draftArgs = (engine: FakeEngine, name: string) => engine.callsOf(name).map((a) => (a.draft as Record<string, unknown>));

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
});
afterEach(() => {
  vi.useRealTimers();
  setWindowWidth(1024);
});

const chips = () => [...document.querySelectorAll(".chip[data-recipient]")].map((c) => c.getAttribute("data-recipient"));
const mailLink = (engine: FakeEngine, url: string) => act(() => engine.emit("deep-link:opened", [url]));
const REPLY_BASE = { id: "m1", account_id: "a1", conversation_id: "c1", thread_id: "t", subject: "Привет", from_identity_id: "i", outgoing: false, date: 0, snippet: "", flags: [], has_attachments: false, in_spam_trash: false, is_draft: false };

describe("Composer", () => {
  it("commits a named address with Enter and refuses one without a dotted domain", async () => {
    const engine = await open(engineWith(5));
    const to = screen.getByLabelText("Кому");
    fireEvent.change(to, { target: { value: "Анна <anna@example.com>" } });
    fireEvent.keyDown(to, { key: "Enter" });
    expect(document.querySelector('[data-recipient="anna@example.com"]')!.textContent).toContain("Анна");
    fireEvent.change(to, { target: { value: "bob@localhost" } });
    fireEvent.keyDown(to, { key: "Enter" });
    expect(screen.getByText("Не похоже на адрес: bob@localhost")).toBeTruthy();
    expect((to as HTMLInputElement).value).toBe("bob@localhost");
    expect(engine.count("save_draft_local")).toBe(0);
  });

  it("autosaves 1.5 s after the last change and never runs two saves at once", async () => {
    const engine = engineWith(5);
    engine.hold("save_draft_local");
    await open(engine);
    fireEvent.change(subject(), { target: { value: "П" } });
    await tick(1000);
    fireEvent.change(subject(), { target: { value: "Пр" } });
    await tick(1499);
    expect(engine.count("save_draft_local")).toBe(0);
    await tick(1);
    expect(draftArgs(engine, "save_draft_local").map((d) => d.subject)).toEqual(["Пр"]);
    fireEvent.change(subject(), { target: { value: "Привет" } });
    await tick(3000);
    expect(engine.count("save_draft_local")).toBe(1);
    engine.heldCalls("save_draft_local")[0]!.resolve("d-1");
    await tick();
    const calls = draftArgs(engine, "save_draft_local");
    expect(calls.map((d) => [d.subject, d.replaces_message_id])).toEqual([["Пр", undefined], ["Привет", "d-1"]]);
  });

  it("sends after a running save settles and carries its draft id", async () => {
    const engine = engineWith(5);
    engine.hold("save_draft_local");
    await open(engine);
    fireEvent.change(screen.getByLabelText("Кому"), { target: { value: "anna@example.com" } });
    fireEvent.keyDown(screen.getByLabelText("Кому"), { key: "Enter" });
    await tick(1500);
    fireEvent.click(screen.getByText("Отправить"));
    await tick();
    expect(engine.count("send")).toBe(0);
    engine.heldCalls("save_draft_local")[0]!.resolve("d-1");
    await tick();
    expect(engine.callsOf("send")).toHaveLength(1);
    expect(engine.callsOf("send")[0]).toMatchObject({ delaySecs: 5, optimistic: true, draft: { replaces_message_id: "d-1" } });
  });

  it("counts the undo window down; Undo returns to the form and the next autosave replaces the same draft", async () => {
    const engine = engineWith(5).reply("save_draft_local", "d-1").reply("cancel_send", true);
    await open(engine);
    fireEvent.change(subject(), { target: { value: "Тема" } });
    await tick(1500);
    fireEvent.click(screen.getByText("Отправить"));
    await tick();
    expect(screen.getByText("Отправляется через 5 с…")).toBeTruthy();
    await tick(2000);
    expect(screen.getByText("Отправляется через 3 с…")).toBeTruthy();
    fireEvent.click(screen.getAllByText("Отменить")[0]!);
    await tick();
    expect(engine.callsOf("cancel_send")).toEqual([{ actionId: "act-1" }]);
    expect(screen.getByText("Отправка отменена")).toBeTruthy();
    fireEvent.change(subject(), { target: { value: "Тема 2" } });
    await tick(1500);
    expect(draftArgs(engine, "save_draft_local").map((d) => d.replaces_message_id)).toEqual([undefined, "d-1"]);
    await tick(10_000);
    expect(screen.queryByTestId("closed")).toBeNull();
  });

  it("a second Undo pressed while the first is answered withdraws nothing more and keeps the form", async () => {
    const engine = engineWith(5).hold("cancel_send");
    await open(engine);
    fireEvent.change(subject(), { target: { value: "Тема" } });
    fireEvent.click(screen.getByText("Отправить"));
    await tick();
    fireEvent.click(screen.getByText("Отменить"));
    await tick();
    fireEvent.click(screen.getByText("Отменить"));
    await tick();
    // The engine withdraws an action once; asked again, it answers false.
    engine.heldCalls("cancel_send").forEach((call, i) => call.resolve(i === 0));
    await tick();
    expect(engine.callsOf("cancel_send")).toEqual([{ actionId: "act-1" }]);
    expect(screen.getByText("Отправка отменена")).toBeTruthy();
    expect(screen.queryByText("Письмо уже отправлено — отменить не получится")).toBeNull();
    expect(subject().value).toBe("Тема");
  });

  const applied = (engine: FakeEngine, ok: boolean, actionId = "act-1") => act(() => engine.emitCore({ type: "actionApplied", actionId, ok }));

  test.each([
    [0, "closes at once"],
    [5, "closes when the window ends"],
  ])("with a delay of %i it %s, says Sent only once the server took the message, and saves nothing", async (delay) => {
    const engine = engineWith(delay);
    await open(engine);
    fireEvent.click(screen.getByText("Отправить"));
    await tick();
    applied(engine, true); // queued
    if (delay > 0) {
      expect(screen.queryByTestId("closed")).toBeNull();
      await tick(delay * 1000);
    }
    expect(screen.getByTestId("closed")).toBeTruthy();
    expect(screen.getByText("Отправляется…")).toBeTruthy();
    expect(screen.queryByText("Отправлено")).toBeNull();
    applied(engine, true, "act-other");
    await tick();
    expect(screen.queryByText("Отправлено")).toBeNull();
    applied(engine, true); // delivered
    await tick();
    expect(screen.getByText("Отправлено")).toBeTruthy();
    expect(screen.queryByText("Отправляется…")).toBeNull();
    expect(engine.count("save_draft")).toBe(0);
  });

  test.each<[string, (engine: FakeEngine) => void, number, string]>([
    ["refused", (engine) => applied(engine, false), 0, "Не удалось отправить письмо"],
    ["still queued", () => {}, 30_000, "Письмо ждёт в «Исходящих» и уйдёт, как только сервер его примет"],
  ])("a send %s is never told as sent", async (_name, outcome, wait, text) => {
    // The queue's own report reaches the page before the send command answers.
    const engine = engineWith(0).hold("send");
    await open(engine);
    fireEvent.click(screen.getByText("Отправить"));
    await tick();
    applied(engine, true);
    engine.heldCalls("send")[0]!.resolve("act-1");
    await tick();
    outcome(engine);
    await tick(wait);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByText("Отправлено")).toBeNull();
  });

  it("a send told as waiting is told as sent when the server takes it later", async () => {
    const engine = engineWith(0);
    await open(engine);
    fireEvent.click(screen.getByText("Отправить"));
    await tick();
    applied(engine, true);
    await tick(30_000);
    expect(screen.getByText("Письмо ждёт в «Исходящих» и уйдёт, как только сервер его примет")).toBeTruthy();
    applied(engine, true);
    await tick();
    expect(screen.getByText("Отправлено")).toBeTruthy();
  });

  it("an undo toast left to run out waits for the server before it says Sent", async () => {
    const engine = engineWith(5);
    await open(engine);
    fireEvent.click(screen.getByText("Отправить"));
    await tick();
    applied(engine, true);
    fireEvent.click(screen.getByLabelText("Закрыть"));
    await tick(5000);
    expect(screen.getByText("Отправляется…")).toBeTruthy();
    expect(screen.queryByText("Отменить")).toBeNull();
    expect(screen.queryByText("Отправлено")).toBeNull();
    applied(engine, true);
    await tick();
    expect(screen.getByText("Отправлено")).toBeTruthy();
  });

  it("closing in the undo window hands the countdown to a toast whose Undo withdraws the send", async () => {
    const engine = engineWith(5).reply("cancel_send", true);
    await open(engine);
    fireEvent.click(screen.getByText("Отправить"));
    await tick(1000);
    fireEvent.click(screen.getByLabelText("Закрыть"));
    await tick();
    expect(screen.getByTestId("closed")).toBeTruthy();
    expect(screen.getByText("Отправляется…")).toBeTruthy();
    fireEvent.click(screen.getByText("Отменить"));
    await tick();
    expect(engine.callsOf("cancel_send")).toEqual([{ actionId: "act-1" }]);
    expect(screen.getByText("Отправка отменена")).toBeTruthy();
    await tick(5000);
    expect(screen.queryByText("Отправлено")).toBeNull();
    expect(engine.count("save_draft")).toBe(0);
  });

  it("a reply replaces the conversation's existing draft and fills from the reply context", async () => {
    const engine = engineWith(5)
      .reply("draft_for_conversation", { id: "d-old", to: ["x@example.com"], subject: "s", snippet: "", date: 0, conversation_id: "c1" })
      .reply("list_messages", [REPLY_BASE])
      .reply("reply_context", { to: ["Анна <anna@example.com>"], cc: [], subject: "Re: Привет", in_reply_to: "<m1@x>", references: ["<m1@x>"], quoted_text: "> a < b", account_id: "a1", from_address: null });
    await open(engine, { kind: "compose", mode: "reply", conversationId: "c1" });
    expect(engine.callsOf("reply_context")).toEqual([{ messageId: "m1", mode: "reply" }]);
    expect(subject().value).toBe("Re: Привет");
    fireEvent.click(screen.getByText("Отправить"));
    await tick();
    expect(engine.callsOf("send")[0]).toMatchObject({
      draft: { to: [{ name: "Анна", address: "anna@example.com" }], in_reply_to: "<m1@x>", replaces_message_id: "d-old" },
    });
    // The engine removes the replaced draft once the send is accepted; the window does not.
    await tick(6000);
    act(() => engine.emitCore({ type: "actionApplied", actionId: "act-1", ok: true }));
    await tick();
    expect(engine.count("delete")).toBe(0);
  });

  it("refuses eleven files without adding any", async () => {
    const engine = engineWith(5)
      .reply("plugin:dialog|open", Array.from({ length: 11 }, (_, i) => `/tmp/f${i}`))
      .reply("read_attachment", (a: Record<string, unknown>) => ({ name: String(a.path), mime: "text/plain", b64: "", size: 1 }));
    await open(engine);
    fireEvent.click(screen.getByText("Вложение"));
    for (let i = 0; i < 5; i++) await tick();
    expect(screen.getByText("Слишком много вложений: не больше 10 файлов и 10 МБ суммарно")).toBeTruthy();
    expect(document.querySelectorAll(".attachment-row")).toHaveLength(0);
  });

  it("a send still running when the composer closes ends in its undo toast, saves nothing, and leaves a newer composer open", async () => {
    const engine = engineWith(5).reply("cancel_send", true).reply("save_draft_local", "d-new").hold("send");
    await open(engine);
    fireEvent.change(subject(), { target: { value: "Старое" } });
    fireEvent.click(screen.getByText("Отправить"));
    await tick();
    fireEvent.click(screen.getByLabelText("Закрыть"));
    await tick(2000);
    expect(screen.getByTestId("closed")).toBeTruthy();
    mailLink(engine, "mailto:new@example.org");
    await tick();
    fireEvent.change(subject(), { target: { value: "Новое" } });
    engine.heldCalls("send")[0]!.resolve("act-1");
    await tick();
    fireEvent.click(screen.getByText("Отменить"));
    await tick();
    expect(engine.callsOf("cancel_send")).toEqual([{ actionId: "act-1" }]);
    expect(screen.getByText("Отправка отменена")).toBeTruthy();
    await tick(10_000);
    expect(subject().value).toBe("Новое");
    const saved = [...draftArgs(engine, "save_draft"), ...draftArgs(engine, "save_draft_local")].map((d) => d.subject);
    expect(saved).toEqual(["Новое"]);
  });

  it("reopens a stored draft in one read, its body downloaded by the engine when it has none", async () => {
    const engine = engineWith(5)
      .reply("get_message_body", body)
      .reply("draft_for_edit", { account_id: "a1", to: ["anna@example.com"], cc: [], subject: "Черновик", text_body: "Текст", attachments: [], conversation_id: null, from_address: null });
    await open(engine, { kind: "compose", mode: "edit", messageId: "d-9" });
    expect(subject().value).toBe("Черновик");
    expect(engine.callsOf("draft_for_edit")).toEqual([{ messageId: "d-9", fetchBody: true }]);
    expect(engine.count("get_message_body")).toBe(0);
  });

  it("a mail link over an edited draft saves that draft in place and opens the link's own message", async () => {
    const engine = engineWith(5)
      .reply("get_message_body", body)
      .reply("draft_for_edit", { account_id: "a1", to: ["anna@example.com"], cc: [], subject: "Черновик", text_body: "Текст", attachments: [], conversation_id: null, from_address: null })
      .reply("save_draft_local", "d-9");
    await open(engine, { kind: "compose", mode: "edit", messageId: "d-9" });
    fireEvent.change(subject(), { target: { value: "Черновик 2" } });
    await tick(1500);
    fireEvent.change(subject(), { target: { value: "Черновик 3" } });
    mailLink(engine, "mailto:bob@example.org?subject=Hi");
    await tick();
    expect(chips()).toEqual(["bob@example.org"]);
    expect(subject().value).toBe("Hi");
    fireEvent.change(subject(), { target: { value: "Hi!" } });
    await tick(3000);
    const of = (name: string) => draftArgs(engine, name).map((d) => [d.subject, d.replaces_message_id]);
    expect(of("save_draft_local")).toEqual([["Черновик 2", "d-9"], ["Hi!", undefined]]);
    expect(of("save_draft")).toEqual([["Черновик 3", "d-9"]]);
  });

  it("matches a reply's recipients to known people by any address, and never offers or adds one twice", async () => {
    const engine = engineWith(5)
      .reply("list_identities", [identity])
      .reply("list_messages", [REPLY_BASE])
      .reply("reply_context", { to: ["A. Petrova <A.Petrova@work.example>"], cc: [], subject: "Re: Привет", in_reply_to: null, references: [], quoted_text: "", account_id: "a1", from_address: null });
    await open(engine, { kind: "compose", mode: "reply", conversationId: "c1" });
    expect(chips()).toEqual(["A.Petrova@work.example"]);
    const to = screen.getByLabelText("Кому");
    fireEvent.change(to, { target: { value: "анна" } });
    expect(document.querySelector(".suggestions")).toBeNull();
    fireEvent.change(to, { target: { value: "ANNA@example.com" } });
    fireEvent.keyDown(to, { key: "Enter" });
    expect(chips()).toEqual(["A.Petrova@work.example"]);
  });

  it("at narrower widths asks for a photo or a file first; a click outside closes the sheet", async () => {
    setWindowWidth(800);
    const engine = engineWith(5).reply("plugin:dialog|open", null);
    await open(engine);
    const sheet = () => screen.queryByRole("dialog", { name: "Что прикрепить" });
    fireEvent.click(screen.getByText("Вложение"));
    expect(engine.count("plugin:dialog|open")).toBe(0);
    fireEvent.mouseDown(sheet()!.parentElement!);
    expect(sheet()).toBeNull();
    for (const choice of ["Фото из галереи", "Файл", "Отмена"]) {
      fireEvent.click(screen.getByText("Вложение"));
      fireEvent.click(within(sheet()!).getByText(choice));
      await tick();
      expect(sheet()).toBeNull();
    }
    expect(engine.callsOf("plugin:dialog|open").map((a) => (a.options as Record<string, unknown>).pickerMode)).toEqual(["image", "document"]);
    // The composer itself stayed.
    expect(screen.queryByTestId("closed")).toBeNull();
  });
});

const REPLY_CONTEXT = { to: ["Анна <anna@example.com>"], cc: [], subject: "Re: Привет", in_reply_to: "<m1@x>", references: ["<m1@x>"], quoted_text: "\n\n> Привет", account_id: "a1", from_address: null };
const EDITED_DRAFT = { account_id: "a1", to: ["anna@example.com"], cc: [], subject: "Черновик", text_body: "Текст", attachments: [], conversation_id: null, from_address: null };

function replyEngine(): FakeEngine {
  return engineWith(5)
    .reply("list_messages", [REPLY_BASE])
    .reply("reply_context", REPLY_CONTEXT)
    .reply("get_message_body", body)
    .reply("draft_for_edit", EDITED_DRAFT)
    .reply("save_draft_local", "d-auto");
}

const OPENED: [string, ComposeOverlay][] = [
  ["a reply", { kind: "compose", mode: "reply", conversationId: "c1" }],
  ["an edited draft", { kind: "compose", mode: "edit", messageId: "d-9" }],
];
const saves = (engine: FakeEngine) => engine.count("save_draft") + engine.count("save_draft_local");

describe("Leaving the composer", () => {
  test.each(OPENED.flatMap(([what, overlay]) => [[what, "Escape", overlay], [what, "the close button", overlay]] as const))(
    "%s left untouched and closed by %s saves nothing",
    async (_, how, overlay) => {
      const engine = replyEngine();
      await open(engine, overlay);
      await tick(3000);
      expect(subject().value).not.toBe("");
      if (how === "Escape") fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      else fireEvent.click(screen.getByLabelText("Закрыть"));
      await tick(3000);
      expect(screen.getByTestId("closed")).toBeTruthy();
      expect(saves(engine)).toBe(0);
    },
  );

  test.each(OPENED)("%s the autosave kept on this machine is uploaded once when the composer closes", async (_, overlay) => {
    const engine = replyEngine();
    await open(engine, overlay);
    fireEvent.change(subject(), { target: { value: "Новая тема" } });
    await tick(1500);
    const local = draftArgs(engine, "save_draft_local");
    expect(local.map((d) => d.subject)).toEqual(["Новая тема"]);
    expect(engine.count("save_draft")).toBe(0);
    fireEvent.click(screen.getByLabelText("Закрыть"));
    await tick(3000);
    expect(screen.getByTestId("closed")).toBeTruthy();
    const replaced = overlay.mode === "edit" ? "d-9" : "d-auto";
    expect(draftArgs(engine, "save_draft").map((d) => [d.subject, d.replaces_message_id])).toEqual([["Новая тема", replaced]]);
    expect(engine.count("save_draft_local")).toBe(1);
  });

  test.each(OPENED)("Escape closes %s once edited, and the edit is saved", async (_, overlay) => {
    const engine = replyEngine();
    await open(engine, overlay);
    fireEvent.change(subject(), { target: { value: "Новая тема" } });
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await tick();
    expect(screen.getByTestId("closed")).toBeTruthy();
    expect(draftArgs(engine, "save_draft").map((d) => d.subject)).toEqual(["Новая тема"]);
  });
});

describe("A forward", () => {
  const FORWARD_CONTEXT = { to: [], cc: [], subject: "Fwd: Привет", in_reply_to: null, references: [], quoted_text: "\n\n---------- Пересылаемое сообщение ----------\n", account_id: "a1", from_address: null };
  const file = (id: string, size: number, inline = false) => ({ id, filename: `${id}.bin`, mime_type: "application/octet-stream", size, is_inline: inline });
  const MiB = 1024 * 1024;

  function forwardEngine(attachments: ReturnType<typeof file>[]): FakeEngine {
    return engineWith(5)
      .reply("list_messages", [{ ...REPLY_BASE, has_attachments: true }])
      .reply("reply_context", FORWARD_CONTEXT)
      .reply("get_message_body", { html: "<p>x</p>", text: "x", blocked_remote: 0, attachments })
      .reply("fetch_attachment", (a: Record<string, unknown>) => `/cache/${String(a.attachmentId)}-cached`)
      .reply("read_attachment", (a: Record<string, unknown>) => {
        const id = String(a.path).replace(/^\/cache\/|-cached$/g, "");
        const size = attachments.find((x) => x.id === id)!.size;
        return { name: `${id}-cached`, mime: "application/x-unknown", b64: btoa(id), size };
      });
  }

  const rows = () => [...document.querySelectorAll(".attachment-row")].map((r) => r.firstElementChild!.textContent);

  test.each([
    ["carries the source's files, not its inline images, under their own names", [file("report", 38), file("logo", 10, true), file("plan", 2 * MiB)], ["report.bin", "plan.bin"], false],
    ["leaves behind what would pass 10 MiB, saying so", [file("big", 6 * MiB), file("bigger", 5 * MiB), file("small", 1)], ["big.bin", "small.bin"], true],
    ["leaves behind an eleventh file", Array.from({ length: 11 }, (_, i) => file(`f${i}`, 1)), Array.from({ length: 10 }, (_, i) => `f${i}.bin`), true],
  ])("%s", async (_, attachments, shown, limit) => {
    const engine = forwardEngine(attachments);
    await open(engine, { kind: "compose", mode: "forward", conversationId: "c1", messageId: "m1" });
    await tick();
    await tick();
    expect(engine.callsOf("get_message_body")).toEqual([{ messageId: "m1", allowImages: false }]);
    expect(rows()).toEqual(shown);
    expect(!!screen.queryByText("Слишком много вложений: не больше 10 файлов и 10 МБ суммарно")).toBe(limit);
    // Nothing is saved for a forward the person has not touched.
    await tick(3000);
    expect(engine.count("save_draft_local")).toBe(0);
  });

  it("sends the forwarded files that were not removed, with their names and types", async () => {
    const engine = forwardEngine([file("report", 38), file("plan", 2 * MiB)]);
    await open(engine, { kind: "compose", mode: "forward", conversationId: "c1", messageId: "m1" });
    await tick();
    fireEvent.click(screen.getByLabelText("Убрать plan.bin"));
    const to = screen.getByLabelText("Кому");
    fireEvent.change(to, { target: { value: "bob@example.org" } });
    fireEvent.keyDown(to, { key: "Enter" });
    fireEvent.click(screen.getByText("Отправить"));
    await tick();
    expect((engine.callsOf("send")[0]!.draft as Record<string, unknown>).attachments).toEqual([
      { filename: "report.bin", mime_type: "application/octet-stream", content_b64: btoa("report") },
    ]);
  });
});

describe("The first focus", () => {
  const body = () => document.querySelector(".rich-area [contenteditable]");
  const FIELDS: Record<string, () => Element | null> = { To: () => screen.getByLabelText("Кому"), Subject: subject, body };
  test.each([
    ["a new message", "To", { kind: "compose", mode: "new" }],
    ["a forward", "To", { kind: "compose", mode: "forward", conversationId: "c1" }],
    ["a new topic", "Subject", { kind: "compose", mode: "newTopic", conversationId: "c1" }],
    ["a reply", "body", { kind: "compose", mode: "reply", conversationId: "c1" }],
    ["a reply to all", "body", { kind: "compose", mode: "replyAll", conversationId: "c1" }],
    ["an edited draft with a recipient", "body", { kind: "compose", mode: "edit", messageId: "d-9" }],
  ] as [string, string, ComposeOverlay][])("of %s is in its %s, before and after its context arrives", async (_, where, overlay) => {
    const engine = replyEngine().hold("reply_context").hold("draft_for_edit");
    await open(engine, overlay);
    expect(document.activeElement).toBe(FIELDS[where]!());
    const ctx = overlay.mode === "forward" ? { ...REPLY_CONTEXT, to: [], subject: "Fwd: Привет" } : REPLY_CONTEXT;
    await act(async () => {
      for (const d of engine.heldCalls("reply_context")) d.resolve(ctx);
      for (const d of engine.heldCalls("draft_for_edit")) d.resolve(EDITED_DRAFT);
    });
    await tick(100);
    // The context arrived: the focus stayed where the person types.
    if (overlay.mode === "forward") expect(subject().value).toBe("Fwd: Привет");
    else if (overlay.mode !== "new") expect(chips()).toEqual(["anna@example.com"]);
    expect(document.activeElement).toBe(FIELDS[where]!());
  });

  it("of an edited draft without recipients moves to To once the draft shows it has none", async () => {
    const engine = replyEngine().reply("draft_for_edit", { ...EDITED_DRAFT, to: [] });
    await open(engine, { kind: "compose", mode: "edit", messageId: "d-9" });
    await tick(100);
    expect(document.activeElement).toBe(screen.getByLabelText("Кому"));
  });

  it("goes back to the control that opened the composer when it closes", async () => {
    replyEngine();
    function Opener() {
      const { overlay, openOverlay } = useApp();
      return (
        <>
          <button onClick={() => openOverlay({ kind: "compose", mode: "reply", conversationId: "c1" })}>Ответить</button>
          {overlay.kind === "compose" && <OverlayRouter />}
        </>
      );
    }
    renderWithProviders(<Opener />);
    const opener = screen.getByText("Ответить");
    opener.focus();
    fireEvent.click(opener);
    await tick(100);
    expect(document.activeElement).toBe(document.querySelector(".rich-area [contenteditable]"));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await tick(100);
    expect(document.querySelector("fieldset.composer")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});
