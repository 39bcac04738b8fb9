import { act, fireEvent, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, test, vi } from "vitest";
import { quietEngine, renderWithProviders, SETTINGS } from "../../test/app-harness";
import type { FakeEngine } from "../../test/fake-engine";
import { wireConversation, wireMessage, wireOpening } from "../../test/mail-fixtures";
import { useApp } from "../shell/AppProvider";
import { ConversationView } from "./ConversationView";
import { replySubject, withEmoji } from "./replyRules";

function Select({ id }: { id: string }) {
  const { selectConversation } = useApp();
  useEffect(() => selectConversation(id), [id, selectConversation]);
  return (
    <>
      {["c1", "c2"].map((c) => (
        <button key={c} type="button" data-testid={`open-${c}`} onClick={() => selectConversation(c)}>
          {c}
        </button>
      ))}
    </>
  );
}

async function openOther(id = "c2") {
  fireEvent.click(screen.getByTestId(`open-${id}`));
  await tick();
}

async function tick(ms = 0) {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
    if (ms > 0) await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

const M1 = wireMessage("m1", "c1", { thread_id: "t7" });
const M2 = wireMessage("m2", "c1", { thread_id: "t7", flags: [] });
const SENT_COPY = wireMessage("s1", "c1", { thread_id: "t7", outgoing: true, from_identity_id: "i-me" });

function engineWith(delay: number): FakeEngine {
  return quietEngine()
    .reply("get_settings", { ...SETTINGS, sendDelaySecs: delay })
    .compose("open_conversation", wireOpening)
    .reply("get_conversation", (a: Record<string, unknown>) => wireConversation(a.id as string))
    .reply("list_messages", (a: Record<string, unknown>) => (a.conversationId === "c1" ? [M1, M2] : [wireMessage("x1", a.conversationId as string)]))
    .reply("get_message_body", { html: "<p>тело</p>", text: null, blocked_remote: 0, attachments: [] })
    .reply("reply_context", { to: [], cc: [], subject: "Re: Тема", in_reply_to: "<m2@x>", references: ["<m1@x>", "<m2@x>"], quoted_text: "", account_id: "a1" })
    .reply("mark_seen", [])
    .reply("send", "act-1");
}

async function open(engine: FakeEngine, conversation = "c1") {
  renderWithProviders(
    <>
      <Select id={conversation} />
      <ConversationView />
    </>,
  );
  await tick();
  await tick();
  return { engine };
}

const box = () => document.querySelector<HTMLTextAreaElement>(".quick-reply-text")!;
const localCard = () => document.querySelector<HTMLElement>('[data-message-id^="local-c1-out-"]');
const cardTime = () => localCard()?.querySelector(".message-time")?.textContent;
const toasts = () => Array.from(document.querySelectorAll(".toast-text")).map((e) => e.textContent);
const FAILED = "Не удалось отправить письмо";
const applied = (engine: FakeEngine, actionId: string, ok: boolean) => engine.emitCore({ type: "actionApplied", actionId, ok });

async function type(text: string) {
  fireEvent.change(box(), { target: { value: text } });
  fireEvent.keyDown(box(), { key: "Enter" });
  await tick();
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("QuickReply", () => {
  it("sends a threaded plain reply, shows it as sending, and completes it on delivery, not on queueing", async () => {
    const { engine } = await open(engineWith(5));
    fireEvent.change(box(), { target: { value: "  Спасибо!  " } });
    fireEvent.keyDown(box(), { key: "Enter", shiftKey: true });
    expect(engine.count("send")).toBe(0);
    fireEvent.keyDown(box(), { key: "Enter" });
    await tick();
    expect(engine.callsOf("reply_context")).toEqual([{ messageId: "m2", mode: "reply" }]);
    expect(engine.callsOf("send")).toEqual([
      {
        draft: {
          account_id: "a1",
          to: [{ name: "Собеседник c1", address: "c1@example.com" }],
          cc: [],
          subject: "Re: Тема",
          text_body: "Спасибо!",
          html_body: null,
          attachments: [],
          in_reply_to: "<m2@x>",
          references: ["<m1@x>", "<m2@x>"],
        },
        delaySecs: 5,
        optimistic: false,
      },
    ]);
    expect(box().value).toBe("");
    expect(cardTime()).toBe("отправляется…");
    expect(engine.callsOf("mark_seen")).toContainEqual({ messageIds: ["m2"], seen: true });
    expect(screen.getByText("Отправляется…")).toBeTruthy();

    applied(engine, "act-1", true); // queued
    await tick();
    expect(cardTime()).toBe("отправляется…");
    applied(engine, "act-1", true); // delivered
    await tick();
    expect(cardTime()).toBe("сейчас");
    expect(localCard()!.querySelector(".message-head")!.getAttribute("aria-expanded")).toBe("true");

    engine.reply("list_messages", [M1, M2, SENT_COPY]);
    await tick(300);
    expect(localCard()).toBeNull();
    expect(document.querySelector('[data-message-id="s1"]')).not.toBeNull();
  });

  it("drops a delivered reply whose sent copy is listed after its conversation was left and opened again", async () => {
    const { engine } = await open(engineWith(0));
    await type("Привет");
    applied(engine, "act-1", true);
    applied(engine, "act-1", true);
    await openOther("c2");
    engine.reply("list_messages", (a: Record<string, unknown>) => (a.conversationId === "c1" ? [M1, M2, SENT_COPY] : []));
    await openOther("c1");
    await tick();
    expect(document.querySelector('[data-message-id="s1"]')).not.toBeNull();
    expect(localCard()).toBeNull();
  });

  it("counts a queue report that arrives before the send has answered", async () => {
    const engine = engineWith(5).hold("send");
    await open(engine);
    await type("Привет");
    applied(engine, "act-1", true);
    await tick();
    engine.heldCalls("send")[0]!.resolve("act-1");
    await tick();
    expect(cardTime()).toBe("отправляется…");
    applied(engine, "act-1", true);
    await tick();
    expect(cardTime()).toBe("сейчас");
  });

  it("shows the typed text as text, never as markup", async () => {
    const { engine } = await open(engineWith(0));
    await type("&lt;b&gt; & 1 < 2 > 0");
    applied(engine, "act-1", true);
    applied(engine, "act-1", true);
    await tick();
    const doc = localCard()!.querySelector("iframe")!.getAttribute("srcdoc")!;
    expect(doc).toContain("<p>&amp;lt;b&amp;gt; &amp; 1 &lt; 2 &gt; 0</p>");
  });

  // The composer's send puts its copy in Sent at once; until the server has
  // taken the message that copy never looks like a sent one.
  test.each([
    ["queued", { send_state: "sending", send_action_id: "act-9" }, "отправляется…", "message-card-sending", false],
    ["failed", { send_state: "failed", send_action_id: "act-9" }, "не отправлено", "message-card-failed", true],
    ["delivered", { send_state: "none", send_action_id: "" }, null, null, false],
  ])("the Sent copy of a %s send", async (_, state, time, look, retry) => {
    const copy = wireMessage("s9", "c1", { thread_id: "t7", outgoing: true, from_identity_id: "i-me", ...state });
    const engine = engineWith(0)
      .reply("list_messages", [M1, copy])
      .reply("retry_outbox", true);
    await open(engine);
    const card = document.querySelector<HTMLElement>('[data-message-id="s9"]')!;
    const shownTime = card.querySelector(".message-time")!.textContent;
    if (time) expect(shownTime).toBe(time);
    else expect(["отправляется…", "не отправлено"]).not.toContain(shownTime);
    for (const cls of ["message-card-sending", "message-card-failed"]) expect(card.classList.contains(cls)).toBe(cls === look);
    expect(card.querySelector('[aria-label="Не удалось отправить письмо"]') !== null).toBe(retry);
    const button = screen.queryByText("Повторить");
    expect(button !== null).toBe(retry);
    if (!button) return;
    fireEvent.click(button);
    await tick();
    expect(engine.callsOf("retry_outbox")).toEqual([{ actionId: "act-9" }]);
  });

  test.each([
    ["re-queued in its own outbox row", true, "act-1"],
    ["sent anew when the row is gone", false, "act-2"],
  ])("a failed reply can be retried: %s", async (_, requeued, delivering) => {
    const engine = engineWith(0).reply("retry_outbox", requeued);
    await open(engine);
    await type("Привет");
    applied(engine, "act-1", true);
    applied(engine, "act-1", false);
    await tick();
    expect(cardTime()).toBe("не отправлено");
    expect(toasts()).toContain(FAILED);
    engine.reply("send", "act-2");
    fireEvent.click(screen.getByText("Повторить"));
    await tick();
    expect(cardTime()).toBe("отправляется…");
    expect(engine.callsOf("retry_outbox")).toEqual([{ actionId: "act-1" }]);
    expect(engine.count("send")).toBe(requeued ? 1 : 2);
    if (!requeued) expect(engine.callsOf("send")[1]).toEqual({ ...engine.callsOf("send")[0], delaySecs: 0, optimistic: false });
    applied(engine, delivering, true);
    applied(engine, delivering, true);
    await tick();
    expect(cardTime()).toBe("сейчас");
    expect(screen.queryByText("Повторить")).toBeNull();
  });

  test.each([
    ["its report comes while the cancel runs", true, "during", false],
    ["its report comes after the cancel", true, "after", false],
    ["the cancel came too late", false, "during", true],
  ])("Undo in the window: %s", async (_, withdrawn, when, failureStands) => {
    const engine = engineWith(5).hold("cancel_send");
    await open(engine);
    await type("Передумал");
    applied(engine, "act-1", true);
    await tick();
    fireEvent.click(screen.getByText("Отменить"));
    await tick();
    expect(engine.callsOf("cancel_send")).toEqual([{ actionId: "act-1" }]);
    if (when === "during") applied(engine, "act-1", false);
    await tick();
    expect(toasts()).not.toContain(FAILED);
    engine.heldCalls("cancel_send")[0]!.resolve(withdrawn);
    await tick();
    if (when === "after") applied(engine, "act-1", false);
    await tick();
    expect(toasts().includes(FAILED)).toBe(failureStands);
    if (withdrawn) {
      expect(localCard()).toBeNull();
      expect(box().value).toBe("Передумал");
      expect(screen.getByText("Отправка отменена")).toBeTruthy();
    } else {
      expect(cardTime()).toBe("не отправлено");
      expect(screen.getByText("Письмо уже отправлено — отменить не получится")).toBeTruthy();
    }
    expect(engine.count("send")).toBe(1);
  });

  test.each([
    ["while its conversation is shown", false, "Привет"],
    ["after another conversation was opened", true, ""],
  ])("a refused send takes its card away and returns the text %s", async (_, switched, left) => {
    const engine = engineWith(5).hold("send");
    await open(engine);
    await type("Привет");
    expect(localCard()).not.toBeNull();
    if (switched) await openOther();
    engine.heldCalls("send")[0]!.reject("invalid argument: smtp: refused");
    await tick();
    expect(localCard()).toBeNull();
    expect(toasts()).toContain(FAILED);
    expect(box().value).toBe(left);
    // The text went back to its own conversation.
    if (switched) await openOther("c1");
    expect(box().value).toBe("Привет");
  });

  it("keeps each conversation's unsent text while others are open, until it is emptied", async () => {
    await open(engineWith(5));
    fireEvent.change(box(), { target: { value: "Начало ответа" } });
    await openOther("c2");
    expect(box().value).toBe("");
    fireEvent.change(box(), { target: { value: "Другому" } });
    await openOther("c1");
    expect(box().value).toBe("Начало ответа");
    fireEvent.change(box(), { target: { value: "" } });
    await openOther("c2");
    expect(box().value).toBe("Другому");
    await openOther("c1");
    expect(box().value).toBe("");
  });

  it("keeps only the last answers of the conversation now selected", async () => {
    const engine = engineWith(5).hold("open_conversation");
    await open(engine);
    await openOther();
    const [first, second] = engine.heldCalls("open_conversation");
    second!.resolve({ conversation: wireConversation("c2"), messages: [wireMessage("x1", "c2")], body: null });
    await tick();
    first!.resolve({ conversation: wireConversation("c1"), messages: [M1, M2], body: null });
    await tick();
    expect(document.querySelector("[data-screen=ConversationView]")!.getAttribute("data-conversation")).toBe("c2");
    expect(box().placeholder).toBe("Ответить Собеседник…");
    expect(screen.getByRole("textbox", { name: "Ответить Собеседник…" })).toBe(box());
    expect(Array.from(document.querySelectorAll("[data-message-id]")).map((e) => e.getAttribute("data-message-id"))).toEqual(["x1"]);
  });

  it("says so when there is no account to send from", async () => {
    const engine = engineWith(5).reply("list_accounts", []);
    await open(engine);
    await type("Привет");
    expect(screen.getByText("Нет доступного аккаунта для отправки")).toBeTruthy();
    expect(engine.count("send")).toBe(0);
    expect(box().value).toBe("Привет");
  });

  it("appends a chosen emoji with the spacing around it and closes the picker", async () => {
    await open(engineWith(5));
    fireEvent.change(box(), { target: { value: "Готово" } });
    fireEvent.click(screen.getByLabelText("Эмодзи"));
    const choices = document.querySelectorAll(".emoji-choice");
    expect(choices).toHaveLength(24);
    fireEvent.click(choices[5]!);
    expect(box().value).toBe("Готово ✅ ");
    expect(document.querySelector(".emoji-popover")).toBeNull();
  });
});

describe("quick reply rules", () => {
  test.each([
    ["Тема", "Re: Тема"],
    ["RE: Тема", "RE: Тема"],
    ["  re:Тема", "  re:Тема"],
    ["Ответ: re", "Re: Ответ: re"],
  ])("the subject for %j is %j", (thread, subject) => {
    expect(replySubject(thread)).toBe(subject);
  });

  test.each([
    ["", "👍 "],
    ["ок", "ок 👍 "],
    ["ок ", "ок 👍 "],
  ])("an emoji after %j", (text, out) => {
    expect(withEmoji(text, "👍")).toBe(out);
  });
});

describe("edge swipe", () => {
  test.each([
    ["from the edge far enough right", 10, 100, 20, true],
    ["starting 32 px in", 32, 140, 0, false],
    ["too short", 10, 70, 0, false],
    ["more down than sideways", 10, 110, 70, false],
  ])("%s", async (_, x0, x1, dy, back) => {
    const onBack = vi.fn();
    engineWith(5);
    renderWithProviders(
      <>
        <Select id="c1" />
        <ConversationView onBack={onBack} />
      </>,
    );
    await tick();
    await tick();
    const view = document.querySelector("[data-screen=ConversationView]")!;
    fireEvent.touchStart(view, { touches: [{ clientX: x0, clientY: 300 }] });
    fireEvent.touchEnd(view, { changedTouches: [{ clientX: x1, clientY: 300 + dy }] });
    expect(onBack).toHaveBeenCalledTimes(back ? 1 : 0);
  });
});
