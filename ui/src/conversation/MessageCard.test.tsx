import { fireEvent, screen, within } from "@testing-library/react";
import { useEffect, useState, type ReactNode } from "react";
import { afterEach, describe, expect, it, test, vi } from "vitest";
import { flush, quietEngine, renderWithProviders, SETTINGS, setWindowWidth } from "../../test/app-harness";
import type { FakeEngine } from "../../test/fake-engine";
import { wireMessage } from "../../test/mail-fixtures";
import { mapMessage } from "../bridge/mapping";
import type { Message } from "../bridge/types";
import { useApp } from "../shell/AppProvider";
import type { Scope } from "../shell/state";
import { MessageCard, type LocalMessage } from "./MessageCard";

const INBOX: Scope = { label: "Входящие", kind: "folder", accountId: "a1", folderId: "f-in", specialUse: "inbox" };
const JUNK: Scope = { ...INBOX, label: "Спам", folderId: "f-junk", specialUse: "junk" };

function InScope({ scope, children }: { scope: Scope; children: ReactNode }) {
  const { setScope } = useApp();
  const [ready, setReady] = useState(false);
  useEffect(() => {
    setScope(scope);
    setReady(true);
  }, [scope, setScope]);
  return ready ? children : null;
}

async function mount(engine: FakeEngine, message: Message, scope: Scope = INBOX, onToggle = () => {}) {
  renderWithProviders(
    <InScope scope={scope}>
      <MessageCard message={message} expanded onToggle={onToggle} onReply={() => {}} />
    </InScope>,
  );
  await flush();
  await flush();
  return engine;
}

const incoming = (over: Record<string, unknown> = {}) => mapMessage(wireMessage("m1", "c1", over));
const toolbar = () => within(screen.getByRole("toolbar", { name: "Действия с письмом" }));
const body = (attachments: { id: string; filename: string }[]) => ({
  html: "<p>x</p>",
  blocked_remote: 0,
  attachments: attachments.map((a) => ({ ...a, mime_type: "application/octet-stream", size: 2048, is_inline: false })),
});

afterEach(() => setWindowWidth(1024));

describe("MessageCard toolbar", () => {
  test.each([
    ["Spam in the inbox", INBOX, "Спам", "spam", "Помечено спамом", [true], null],
    ["Not spam in the junk folder", JUNK, "Не спам", "not_spam", "Возвращено из спама", [false], "Не удалось отменить: письма уже ушли на сервер"],
    ["Delete", INBOX, "Удалить", "delete", "Удалено", [true, false], "Отменено не полностью: часть писем уже ушла на сервер"],
  ])("%s: this message only, a toast with Undo", async (_n, scope, label, command, verb, undone, undoToast) => {
    let i = 0;
    const actions = undone.map((_, k) => `act-${k}`);
    const engine = quietEngine()
      .reply("get_message_body", body([]))
      .reply(command, actions)
      .reply("undo_action", () => undone[i++]);
    await mount(engine, incoming(), scope);
    fireEvent.click(toolbar().getByRole("button", { name: label }));
    await flush();
    expect(engine.callsOf(command)).toEqual([{ messageIds: ["m1"] }]);
    expect(screen.getByText(verb)).toBeTruthy();
    fireEvent.click(screen.getByText("Отменить"));
    await flush();
    expect(engine.callsOf("undo_action")).toEqual(actions.map((actionId) => ({ actionId })));
    if (undoToast) expect(screen.getByText(undoToast)).toBeTruthy();
    else expect(screen.queryByText(/Не удалось отменить|Отменено не полностью/)).toBeNull();
  });

  it("spins while a move runs, and a failure leaves the card and says so", async () => {
    const engine = quietEngine().reply("get_message_body", body([]));
    engine.hold("spam");
    const onToggle = vi.fn();
    await mount(engine, incoming(), INBOX, onToggle);
    const spam = toolbar().getByRole("button", { name: "Спам" });
    fireEvent.click(spam);
    await flush();
    expect(spam.getAttribute("aria-busy")).toBe("true");
    engine.heldCalls("spam")[0]!.reject("database error: locked");
    await flush();
    expect(spam.getAttribute("aria-busy")).toBeNull();
    expect(screen.getByText("Не удалось выполнить действие")).toBeTruthy();
    expect(screen.queryByText("Отменить")).toBeNull();
    expect(document.querySelector('[data-message-id="m1"]')).toBeTruthy();
    expect(onToggle).not.toHaveBeenCalled();
  });

  test.each([
    ["an incoming message", incoming(), ["Ответить", "Ответить всем", "Переслать", "Непрочитано", "Спам", "Удалить"]],
    ["the user's own message", incoming({ outgoing: true }), ["Ответить", "Ответить всем", "Переслать", "Удалить"]],
    ["a message still being sent", { ...incoming({ outgoing: true }), id: "local-c1-out-1", bodyHtml: "<p>x</p>", sending: true, sendFailed: false } satisfies LocalMessage, []],
  ])("offers, for %s, only what applies", async (_n, message, labels) => {
    const engine = quietEngine().reply("get_message_body", body([]));
    await mount(engine, message);
    const bar = screen.queryByRole("toolbar");
    expect(bar ? within(bar).getAllByRole("button").map((b) => b.textContent) : []).toEqual(labels);
  });

  it("shows icons alone when labels are off, and a labelled row below on narrower windows", async () => {
    const engine = quietEngine()
      .reply("get_settings", { ...SETTINGS, messageActionLabels: false })
      .reply("get_message_body", body([]));
    await mount(engine, incoming());
    const del = toolbar().getByRole("button", { name: "Удалить" });
    expect(del.textContent).toBe("");
    setWindowWidth(800);
    await flush();
    expect(screen.queryByRole("toolbar")).toBeNull();
    const row = document.querySelector(".message-actions")!;
    expect(within(row as HTMLElement).getAllByRole("button").map((b) => b.textContent)).toEqual(["Ответить", "Ответить всем", "Переслать", "Непрочитано", "Спам", "Удалить"]);
  });
});

describe("MessageCard attachments on a phone", () => {
  const HOSTILE = '<img src=x onerror="alert(1)">/../../.bashrc';

  it("opens a sheet per attachment: Download spins until saved, under the name's last part", async () => {
    setWindowWidth(400);
    const engine = quietEngine()
      .reply("get_message_body", body([{ id: "at1", filename: HOSTILE }]))
      .reply("save_attachment", null);
    engine.hold("plugin:dialog|save");
    await mount(engine, incoming());
    fireEvent.click(screen.getByText(HOSTILE));
    const sheet = within(screen.getByRole("dialog", { name: HOSTILE }));
    expect(document.querySelector(".modal img")).toBeNull();
    const download = sheet.getByRole("button", { name: "Скачать" });
    fireEvent.click(download);
    await flush();
    expect(download.getAttribute("aria-busy")).toBe("true");
    expect((sheet.getByRole("button", { name: "Открыть" }) as HTMLButtonElement).disabled).toBe(true);
    const [save] = engine.heldCalls("plugin:dialog|save");
    expect(save!.args).toEqual({ options: { defaultPath: ".bashrc" } });
    save!.resolve("/home/u/.bashrc-copy");
    await flush();
    expect(engine.callsOf("save_attachment")).toEqual([{ attachmentId: "at1", destPath: "/home/u/.bashrc-copy" }]);
    expect(screen.getByText("Сохранено: /home/u/.bashrc-copy")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("Open spins, then a failure names the reason; Download all spins too", async () => {
    setWindowWidth(400);
    const engine = quietEngine().reply("get_message_body", body([{ id: "at1", filename: "a.jar" }, { id: "at2", filename: "b.pdf" }]));
    engine.hold("preview_attachment").hold("plugin:dialog|open");
    await mount(engine, incoming());
    fireEvent.click(screen.getByText("a.jar"));
    const open = within(screen.getByRole("dialog")).getByRole("button", { name: "Открыть" });
    fireEvent.click(open);
    await flush();
    expect(open.getAttribute("aria-busy")).toBe("true");
    expect(engine.callsOf("preview_attachment")).toEqual([{ attachmentId: "at1", filename: "a.jar" }]);
    engine.heldCalls("preview_attachment")[0]!.reject("attachment-refused: a.jar");
    await flush();
    expect(screen.getByText("Не удалось открыть вложение: attachment-refused: a.jar")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
    const all = screen.getByRole("button", { name: "Скачать всё" });
    fireEvent.click(all);
    await flush();
    expect(all.getAttribute("aria-busy")).toBe("true");
    engine.heldCalls("plugin:dialog|open")[0]!.resolve(null);
    await flush();
    expect(all.getAttribute("aria-busy")).toBeNull();
    expect(engine.count("save_attachments")).toBe(0);
  });
});
