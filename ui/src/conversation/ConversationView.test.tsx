import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, test, vi } from "vitest";
import { flush, quietEngine, renderWithProviders } from "../../test/app-harness";
import { wireConversation, wireMessage } from "../../test/mail-fixtures";
import { ConversationList } from "../list/ConversationList";
import { useApp } from "../shell/AppProvider";
import { ConversationView } from "./ConversationView";
import { MessageFrame } from "./MessageFrame";

function Select({ id }: { id: string }) {
  const { selectConversation } = useApp();
  useEffect(() => selectConversation(id), [id, selectConversation]);
  return null;
}

const DAY = 86_400_000;
const T0 = new Date(2026, 2, 2, 10, 0).getTime();

function post(frame: HTMLIFrameElement | null, data: unknown, source: Window | null = frame?.contentWindow ?? null) {
  act(() => {
    window.dispatchEvent(new MessageEvent("message", { data, source }));
  });
}

describe("MessageFrame", () => {
  it("is sandboxed to scripts alone and carries its document inline", async () => {
    quietEngine();
    renderWithProviders(<MessageFrame html="<p>hi</p>" showImages={false} />);
    await flush();
    const f = document.querySelector("iframe")!;
    expect(f.getAttribute("sandbox")).toBe("allow-scripts");
    expect(f.getAttribute("srcdoc")).toContain("<p>hi</p>");
    expect(f.style.height).toBe("60px");
  });

  it("listens only to its own window and only to objects", async () => {
    quietEngine();
    renderWithProviders(<MessageFrame html="x" showImages={false} />);
    await flush();
    const f = document.querySelector("iframe")!;
    post(f, { type: "ostrakon:height", height: 500 }, window);
    post(f, JSON.stringify({ type: "ostrakon:height", height: 500 }));
    post(f, { type: "ostrakon:height", height: "500" });
    expect(f.style.height).toBe("60px");
    post(f, { type: "ostrakon:height", height: 300 });
    expect(f.style.height).toBe("304px");
  });

  test.each([
    ["mailto:a@x.io", true, false],
    ["https://example.com/a?b", false, true],
    ["http://example.com/", false, true],
    ["javascript:alert(1)", false, false],
    ["tel:+70000000000", false, false],
  ])("a link to %s", async (href, openedAtOnce, confirms) => {
    const engine = quietEngine().reply("plugin:opener|open_url", null);
    renderWithProviders(<MessageFrame html="x" showImages={false} />);
    await flush();
    post(document.querySelector("iframe"), { type: "ostrakon:link", href });
    await flush();
    expect(engine.count("plugin:opener|open_url")).toBe(openedAtOnce ? 1 : 0);
    expect(!!screen.queryByText("Открыть ссылку")).toBe(confirms);
    if (confirms) {
      if (href.startsWith("http:")) expect(screen.getByRole("alert")).toBeTruthy();
      fireEvent.click(screen.getByText("Открыть example.com"));
      await flush();
      expect(engine.callsOf("plugin:opener|open_url")).toEqual([{ url: href }]);
    }
  });
});

describe("ConversationView", () => {
  it("hides a trashed message, opens the last one outside trash, and divides by day and subject", async () => {
    const engine = quietEngine()
      .reply("get_conversation", wireConversation("c1"))
      .reply("list_messages", [
        wireMessage("m1", "c1", { date: T0, subject: "Отчёт" }),
        wireMessage("m2", "c1", { date: T0 + 3600_000, subject: "Отпуск" }),
        wireMessage("m3", "c1", { date: T0 + DAY, subject: "Отпуск" }),
        wireMessage("m4", "c1", { date: T0 + DAY + 60_000, subject: "Отпуск", in_spam_trash: true }),
      ])
      .reply("get_message_body", { html: "<p>тело</p>", text: null, blocked_remote: 0, attachments: [] });
    renderWithProviders(
      <>
        <Select id="c1" />
        <ConversationView />
      </>,
    );
    await flush();
    await flush();
    const cards = Array.from(document.querySelectorAll("[data-message-id]")).map((e) => e.getAttribute("data-message-id"));
    expect(cards).toEqual(["m1", "m2", "m3"]);
    expect(engine.callsOf("get_message_body")).toEqual([{ messageId: "m3", allowImages: false }]);
    const dividers = screen.getAllByRole("separator").map((d) => d.textContent);
    expect(dividers).toEqual(["Понедельник, 02.03.2026", "Тема: Отчёт", "Тема: Отпуск", "Вторник, 03.03.2026"]);
  });

  test.each([
    ["every message in trash or spam", [true, true], ["m1", "m2"], "m2"],
    ["one message outside them", [true, false], ["m2"], "m2"],
    ["the last one outside them", [false, true], ["m1"], "m1"],
  ])("outside the junk and trash scopes, a conversation with %s", async (_, inSpamTrash, cards, opened) => {
    const engine = quietEngine()
      .reply("get_conversation", wireConversation("c1"))
      .reply(
        "list_messages",
        inSpamTrash.map((flag, i) => wireMessage(`m${i + 1}`, "c1", { date: T0 + i * 60_000, in_spam_trash: flag })),
      )
      .reply("get_message_body", { html: "<p>тело</p>", text: null, blocked_remote: 0, attachments: [] });
    renderWithProviders(
      <>
        <Select id="c1" />
        <ConversationView />
      </>,
    );
    await flush();
    await flush();
    const shown = Array.from(document.querySelectorAll("[data-message-id]")).map((e) => e.getAttribute("data-message-id"));
    expect(shown).toEqual(cards);
    expect(engine.callsOf("get_message_body")).toEqual([{ messageId: opened, allowImages: false }]);
  });

  it("renders a long conversation's tail, reveals earlier items with their dividers, and keeps the last message in view", async () => {
    // A day and a subject per message: each card has two dividers to lose.
    const n = 300;
    const list = Array.from({ length: n }, (_, i) => wireMessage(`m${i}`, "c1", { date: T0 + i * DAY, subject: `Тема ${i}` }));
    const engine = quietEngine()
      .reply("get_conversation", wireConversation("c1"))
      .reply("list_messages", list)
      .reply("get_message_body", { html: "<p>тело</p>", text: null, blocked_remote: 0, attachments: [] })
      .reply("mark_seen", []);
    const offsetTop = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetTop")!;
    Object.defineProperty(HTMLElement.prototype, "offsetTop", {
      configurable: true,
      get(this: HTMLElement) {
        return Number(this.dataset.messageId?.slice(1) ?? 0) * 10;
      },
    });
    try {
      renderWithProviders(
        <>
          <Select id="c1" />
          <ConversationView />
        </>,
      );
      await flush();
      await flush(50);
      const box = document.querySelector<HTMLElement>(".timeline")!;
      const cards = () => Array.from(box.querySelectorAll("[data-message-id]")).map((e) => e.getAttribute("data-message-id"));
      const whole = () => {
        // Each shown card sits right after its day and its subject.
        for (const card of box.querySelectorAll<HTMLElement>(".message-card")) {
          const i = Number(card.dataset.messageId!.slice(1));
          const subject = card.previousElementSibling;
          expect(subject?.textContent, card.dataset.messageId).toBe(`Тема: Тема ${i}`);
          expect(subject?.previousElementSibling?.getAttribute("role"), card.dataset.messageId).toBe("separator");
        }
        expect(box.firstElementChild!.getAttribute("role") === "separator" || box.firstElementChild!.tagName === "BUTTON").toBe(true);
      };
      const shownFirst = cards()[0];
      expect(cards().length).toBeLessThan(n / 2);
      expect(cards().at(-1)).toBe(`m${n - 1}`);
      whole();
      expect(engine.callsOf("get_message_body")).toEqual([{ messageId: `m${n - 1}`, allowImages: false }]);
      expect(box.scrollTop).toBe((n - 1) * 10);

      const earlier = () => screen.queryByText("Показать более ранние письма");
      fireEvent.click(earlier()!);
      await flush();
      expect(cards().indexOf(shownFirst!)).toBeGreaterThan(0);
      whole();
      // Reaching the top reveals the rest in steps, until nothing is hidden.
      for (let step = 0; earlier() && step < 10; step++) {
        box.scrollTop = 0;
        fireEvent.scroll(box);
        await flush();
      }
      expect(earlier()).toBeNull();
      expect(cards()).toEqual(list.map((m) => m.id));
      whole();
      expect(screen.getAllByRole("separator")[0]!.textContent).toBe("Понедельник, 02.03.2026");

      // A new message at the end still becomes the one kept in view.
      engine.reply("list_messages", [...list, wireMessage(`m${n}`, "c1", { date: T0 + n * DAY, subject: `Тема ${n}` })]);
      engine.emitCore({ type: "newMessages" });
      await flush(350);
      await flush(50);
      expect(cards().at(-1)).toBe(`m${n}`);
      expect(box.scrollTop).toBe(n * 10);
      expect(engine.callsOf("get_message_body").at(-1)).toEqual({ messageId: `m${n}`, allowImages: false });
    } finally {
      Object.defineProperty(HTMLElement.prototype, "offsetTop", offsetTop);
    }
    // Hundreds of cards in jsdom: seconds on a quiet machine, many more on a
    // loaded one.
  }, 60000);

  it("shows images for the correspondent after Show images and fetches the body again", async () => {
    const engine = quietEngine()
      .reply("get_settings", { ...(await import("../../test/fixtures/settings.json")).default, blockRemoteImages: true })
      .reply("get_conversation", wireConversation("c1"))
      .reply("list_messages", [wireMessage("m1", "c1")])
      .reply("set_allow_remote_images", null)
      .reply("get_message_body", (a: Record<string, unknown>) => ({ html: "<img src='https://x.io/a.png'>", text: null, blocked_remote: a.allowImages ? 0 : 1, attachments: [] }));
    renderWithProviders(
      <>
        <Select id="c1" />
        <ConversationView />
      </>,
    );
    await flush();
    await flush();
    expect(document.querySelector("iframe")!.getAttribute("srcdoc")).toContain("img-src data: cid:;");
    expect(screen.getByText("Заблокировано внешних изображений: 1.")).toBeTruthy();
    fireEvent.click(screen.getByText("Показать изображения"));
    await flush();
    expect(engine.callsOf("set_allow_remote_images")).toEqual([{ identityId: "i-c1", allow: true }]);
    expect(engine.callsOf("get_message_body").at(-1)).toEqual({ messageId: "m1", allowImages: true });
    expect(document.querySelector("iframe")!.getAttribute("srcdoc")).toContain("img-src https: data: cid:");
  });

  it("Show images puts the body with images in a frame of its own once it comes; a fetch that fails leaves the note, and the next press asks again", async () => {
    const engine = quietEngine()
      .reply("get_settings", { ...(await import("../../test/fixtures/settings.json")).default, blockRemoteImages: true })
      .reply("get_conversation", wireConversation("c1"))
      .reply("list_messages", [wireMessage("m1", "c1")])
      .reply("set_allow_remote_images", null)
      .reply("get_message_body", { html: "<p>text</p><img alt='pixel'>", text: null, blocked_remote: 1, attachments: [] });
    renderWithProviders(
      <>
        <Select id="c1" />
        <ConversationView />
      </>,
    );
    await flush();
    await flush();
    // A frame whose srcdoc is set again in place may keep its earlier document
    // in WebKit: every document must come in a frame element of its own.
    const inPlace: string[] = [];
    const watch = new MutationObserver((records) => {
      for (const r of records) if (r.oldValue !== null && (r.target as Element).isConnected) inPlace.push(r.oldValue.slice(0, 40));
    });
    watch.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["srcdoc"], attributeOldValue: true });
    const frame = () => document.querySelector("iframe.message-frame")!;
    const first = frame();
    const note = () => screen.queryByText("Заблокировано внешних изображений: 1.");
    const press = () => fireEvent.click(screen.getByText("Показать изображения").closest("button")!);
    engine.hold("get_message_body");

    press();
    await flush();
    expect(engine.heldCalls("get_message_body").map((c) => c.args)).toEqual([{ messageId: "m1", allowImages: true }]);
    // Until the body with images comes, the frame keeps the document it has.
    expect(frame()).toBe(first);
    expect(frame().getAttribute("srcdoc")).toContain("img-src data: cid:;");
    expect(note()).toBeTruthy();

    engine.heldCalls("get_message_body")[0]!.reject("database error: busy");
    await flush();
    expect(frame()).toBe(first);
    expect(note()).toBeTruthy();
    expect((screen.getByText("Показать изображения").closest("button") as HTMLButtonElement).disabled).toBe(false);

    press();
    await flush();
    expect(engine.heldCalls("get_message_body").map((c) => c.args.allowImages)).toEqual([true, true]);
    engine.heldCalls("get_message_body")[1]!.resolve({ html: "<p>text</p><img alt='pixel' src='https://x.io/a.png'>", text: null, blocked_remote: 0, attachments: [] });
    await flush();
    expect(frame()).not.toBe(first);
    expect(frame().getAttribute("srcdoc")).toContain("img-src https: data: cid:");
    expect(frame().getAttribute("srcdoc")).toContain("src='https://x.io/a.png'");
    expect(note()).toBeNull();
    watch.disconnect();
    expect(inPlace).toEqual([]);
  });

  it("suggests only the last part of an attachment's name when saving", async () => {
    const engine = quietEngine()
      .reply("get_conversation", wireConversation("c1"))
      .reply("list_messages", [wireMessage("m1", "c1")])
      .reply("get_message_body", { html: "x", blocked_remote: 0, attachments: [{ id: "at1", filename: "../../.bashrc", mime_type: "text/plain", size: 10, is_inline: false }] })
      .reply("plugin:dialog|save", null);
    renderWithProviders(
      <>
        <Select id="c1" />
        <ConversationView />
      </>,
    );
    await flush();
    await flush();
    fireEvent.click(screen.getByText("Скачать"));
    await flush();
    expect(engine.callsOf("plugin:dialog|save")).toEqual([{ options: { defaultPath: ".bashrc" } }]);
    expect(engine.count("save_attachment")).toBe(0);
  });
});

function SelectAt({ id, messageId }: { id: string; messageId: string }) {
  const { selectConversation } = useApp();
  useEffect(() => selectConversation(id, messageId), [id, messageId, selectConversation]);
  return null;
}

describe("ConversationView opened at a search hit", () => {
  test.each([
    ["near the end", "m295", "m295"],
    ["further back than the timeline first renders", "m10", "m10"],
    ["no longer in the conversation", "gone", "m299"],
  ])("a hit %s: its own message, or else the last, opens and is scrolled to", async (_, hit, opened) => {
    const n = 300;
    const list = Array.from({ length: n }, (_, i) => wireMessage(`m${i}`, "c1", { date: T0 + i * DAY, subject: `Тема ${i}` }));
    const engine = quietEngine()
      .reply("get_conversation", wireConversation("c1"))
      .reply("list_messages", list)
      .reply("get_message_body", { html: "<p>тело</p>", text: null, blocked_remote: 0, attachments: [] })
      .reply("mark_seen", []);
    const offsetTop = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetTop")!;
    Object.defineProperty(HTMLElement.prototype, "offsetTop", {
      configurable: true,
      get(this: HTMLElement) {
        return Number(this.dataset.messageId?.slice(1) ?? 0) * 10;
      },
    });
    try {
      renderWithProviders(
        <>
          <SelectAt id="c1" messageId={hit} />
          <ConversationView />
        </>,
      );
      await flush();
      await flush(50);
      const box = document.querySelector<HTMLElement>(".timeline")!;
      const expanded = Array.from(box.querySelectorAll('.message-head[aria-expanded="true"]')).map((h) => h.closest<HTMLElement>(".message-card")!.dataset.messageId);
      expect(expanded).toEqual([opened]);
      expect(engine.callsOf("get_message_body")).toEqual([{ messageId: opened, allowImages: false }]);
      expect(box.scrollTop).toBe(Number(opened.slice(1)) * 10);
    } finally {
      Object.defineProperty(HTMLElement.prototype, "offsetTop", offsetTop);
    }
  }, 60000);
});

describe("ConversationView reading state", () => {
  async function tick(ms = 0) {
    await act(async () => {
      for (let i = 0; i < 10; i++) await Promise.resolve();
      if (ms > 0) await vi.advanceTimersByTimeAsync(ms);
      for (let i = 0; i < 10; i++) await Promise.resolve();
    });
  }
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const READ = [wireMessage("m1", "c1"), wireMessage("s1", "c1", { outgoing: true, folder_special_use: "sent" })];
  const UNREAD = [wireMessage("m1", "c1", { flags: [] }), READ[1]];

  // The list's u marks only the newest message someone else wrote.
  test.each([
    ["the view's menu", () => {
      fireEvent.click(screen.getByLabelText("Меню диалога"));
      fireEvent.click(screen.getByText("Непрочитано"));
    }, ["m1", "s1"]],
    ["u on the conversation's row in the list", () => {
      fireEvent.keyDown(window, { key: "u" });
    }, ["m1"]],
  ])("does not read again what %s marked unread, neither after a while nor on leaving", async (_, markUnread, marked) => {
    const engine = quietEngine()
      .reply("list_conversations", [wireConversation("c1")])
      .reply("get_conversation", wireConversation("c1"))
      .reply("list_messages", READ)
      .reply("get_message_body", { html: "<p>тело</p>", text: null, blocked_remote: 0, attachments: [] })
      .reply("mark_seen", ["act-1"]);
    renderWithProviders(
      <>
        <Select id="c1" />
        <ConversationList />
        <ConversationView />
      </>,
    );
    await tick();
    await tick();
    markUnread();
    await tick();
    expect(engine.callsOf("mark_seen")).toEqual([{ messageIds: marked, seen: false }]);

    // The engine reports the change and the view lists the messages again.
    engine.reply("list_messages", UNREAD);
    engine.emitCore({ type: "actionApplied", actionId: "act-1", ok: true });
    await tick(400);
    expect(engine.callsOf("list_messages").length).toBeGreaterThan(1);
    await tick(5_000);
    expect(engine.callsOf("mark_seen")).toHaveLength(1);
    cleanup();
    await tick();
    expect(engine.callsOf("mark_seen")).toHaveLength(1);
  });
});
