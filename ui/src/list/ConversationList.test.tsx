import { act, fireEvent, screen, within } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, test } from "vitest";
import { flush, quietEngine, renderWithProviders } from "../../test/app-harness";
import type { FakeEngine } from "../../test/fake-engine";
import { giveElementsSize, wireConversation, wireMessage } from "../../test/mail-fixtures";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import type { Scope } from "../shell/state";
import { ConversationList } from "./ConversationList";

let restore: () => void;
beforeEach(() => {
  restore = giveElementsSize();
});
afterEach(() => restore());

function Place({ scope, children }: { scope?: Scope; children: React.ReactNode }) {
  const { setScope, selectedConversationId } = useApp();
  useEffect(() => {
    if (scope) setScope(scope);
  }, [scope, setScope]);
  return (
    <>
      <output data-testid="selected">{selectedConversationId ?? ""}</output>
      {children}
    </>
  );
}

async function mount(engine: FakeEngine, scope?: Scope) {
  renderWithProviders(
    <Place scope={scope}>
      <ConversationList />
    </Place>,
  );
  await flush();
  await flush();
  return engine;
}

const rowIds = () => Array.from(document.querySelectorAll("[data-conversation-id]")).map((e) => e.getAttribute("data-conversation-id"));
const INBOX: Scope = { label: "Входящие", kind: "folder", accountId: "a1", folderId: "f-in", specialUse: "inbox" };
const ARCHIVE: Scope = { label: "Архив", kind: "folder", accountId: "a1", folderId: "f-ar", specialUse: "archive" };

describe("ConversationList", () => {
  it("shows rows pinned first then newest, with positions, and hides muted outside folders", async () => {
    const engine = quietEngine().reply("list_conversations", [
      wireConversation("old", { last_message_at: 1, unread: 100 }),
      wireConversation("pin", { last_message_at: 2, pinned: true }),
      wireConversation("new", { last_message_at: 9 }),
      wireConversation("mute", { last_message_at: 5, muted: true }),
    ]);
    await mount(engine);
    expect(rowIds()).toEqual(["pin", "new", "old"]);
    const opts = screen.getAllByRole("option");
    expect(opts.map((o) => [o.getAttribute("aria-posinset"), o.getAttribute("aria-setsize")])).toEqual([["1", "3"], ["2", "3"], ["3", "3"]]);
    expect(within(opts[2]!).getByText("99+")).toBeTruthy();
    expect(engine.callsOf("list_conversation_range")[0]).toEqual({ filter: "all", accountId: null, folderId: null, offset: 0, limit: 200 });
    expect(engine.count("list_conversations")).toBe(0);
  });

  it("reads unread and pinned filters; an empty filter is not the welcome screen", async () => {
    const engine = quietEngine().reply("list_conversations", (a: Record<string, unknown>) => (a.filter === "unread" ? [] : [wireConversation("c")]));
    await mount(engine);
    fireEvent.click(screen.getByLabelText("Фильтр"));
    fireEvent.click(screen.getByText("Непрочитанные"));
    await flush();
    expect(screen.getByText("Здесь пусто.")).toBeTruthy();
    expect(screen.getByTestId("filter-dot")).toBeTruthy();
  });

  it("archives with e: the row goes, the selection clears first, Undo brings it back", async () => {
    const engine = quietEngine()
      .reply("list_conversations", [wireConversation("c1"), wireConversation("c2", { last_message_at: 1 })])
      .reply("list_messages", [wireMessage("m1", "c1"), wireMessage("m2", "c1")])
      .reply("undo_action", true);
    engine.hold("archive");
    await mount(engine);
    fireEvent.click(document.querySelector('[data-conversation-id="c1"]')!);
    expect(screen.getByTestId("selected").textContent).toBe("c1");
    fireEvent.keyDown(window, { key: "e" });
    await flush();
    expect(rowIds()).toEqual(["c2"]);
    expect(screen.getByTestId("selected").textContent).toBe("");
    engine.heldCalls("archive")[0]!.resolve(["act1", "act2"]);
    await flush();
    expect(engine.callsOf("archive")).toEqual([{ messageIds: ["m1", "m2"] }]);
    fireEvent.click(screen.getByText("Отменить"));
    await flush();
    expect(engine.callsOf("undo_action")).toEqual([{ actionId: "act1" }, { actionId: "act2" }]);
    expect(rowIds()).toEqual(["c1", "c2"]);
  });

  test.each([
    ["none undone", [false, false], "Не удалось отменить: письма уже ушли на сервер"],
    ["some undone", [true, false], "Отменено не полностью: часть писем уже ушла на сервер"],
  ])("undo with %s says so", async (_n, answers, text) => {
    let i = 0;
    const engine = quietEngine()
      .reply("list_conversations", [wireConversation("c1")])
      .reply("list_messages", [wireMessage("m1", "c1")])
      .reply("delete", ["a", "b"])
      .reply("undo_action", () => answers[i++]);
    await mount(engine);
    fireEvent.click(document.querySelector('[data-conversation-id="c1"]')!);
    fireEvent.keyDown(window, { key: "#" });
    await flush();
    fireEvent.click(screen.getByText("Отменить"));
    await flush();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("puts a row back and says so when its command fails", async () => {
    const engine = quietEngine()
      .reply("list_conversations", [wireConversation("c1", { unread: 2 })])
      .reply("list_messages", [wireMessage("m1", "c1", { flags: [] }), wireMessage("m2", "c1")])
      .fail("mark_seen", "database error: locked");
    await mount(engine);
    fireEvent.click(document.querySelector('[data-conversation-id="c1"]')!);
    fireEvent.keyDown(window, { key: "u" });
    await flush();
    expect(engine.callsOf("mark_seen")).toEqual([{ messageIds: ["m1"], seen: true }]);
    expect(screen.getByText("Не удалось выполнить действие")).toBeTruthy();
    expect(screen.getByText("2")).toBeTruthy();
  });

  it("sends spam verdicts only for incoming messages, and nothing without them", async () => {
    const engine = quietEngine()
      .reply("list_conversations", [wireConversation("c1"), wireConversation("c2", { last_message_at: 1 })])
      .reply("list_messages", (a: Record<string, unknown>) =>
        a.conversationId === "c1"
          ? [wireMessage("in1", "c1"), wireMessage("out1", "c1", { outgoing: true })]
          : [wireMessage("out2", "c2", { outgoing: true })],
      )
      .reply("spam", ["s1"]);
    await mount(engine);
    for (const id of ["c1", "c2"]) {
      fireEvent.contextMenu(document.querySelector(`[data-conversation-id="${id}"]`)!, { clientX: 5, clientY: 5 });
      fireEvent.click(screen.getByText("Спам"));
      await flush();
    }
    expect(engine.callsOf("spam")).toEqual([{ messageIds: ["in1"] }]);
  });

  test.each([
    [INBOX, ["Архивировать", "Спам", "Удалить"], ["Достать из архива", "Не спам", "Восстановить"]],
    [ARCHIVE, ["Достать из архива", "Спам", "Удалить"], ["Архивировать"]],
    [{ ...INBOX, specialUse: "junk" }, ["Не спам", "Удалить"], ["Спам", "Архивировать", "Заглушить"]],
    [{ ...INBOX, specialUse: "trash" }, ["Восстановить", "Удалить"], ["Спам", "Архивировать"]],
  ])("the menu in %j", async (scope, present, absent) => {
    const engine = quietEngine().reply("list_conversations", [wireConversation("c1")]);
    await mount(engine, scope);
    fireEvent.contextMenu(document.querySelector('[data-conversation-id="c1"]')!, { clientX: 5, clientY: 5 });
    const labels = screen.getAllByRole("menuitem").map((b) => b.textContent);
    for (const p of present) expect(labels).toContain(p);
    for (const a of absent) expect(labels).not.toContain(a);
  });

  test.each([
    ["Shift+F10", { key: "F10", shiftKey: true }],
    ["the menu key", { key: "ContextMenu" }],
  ])("%s opens the focused row's menu and gives the focus back on Escape", async (_n, key) => {
    const engine = quietEngine().reply("list_conversations", [wireConversation("c1", { unread: 1 }), wireConversation("c2", { last_message_at: 1 })]);
    await mount(engine);
    const list = screen.getByRole("listbox");
    list.focus();
    fireEvent.keyDown(list, { key: "F10" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.keyDown(window, { key: "ArrowDown" });
    expect(list.getAttribute("aria-activedescendant")).toBe("row-c2");
    expect(fireEvent.keyDown(list, key)).toBe(false);
    const menu = screen.getByRole("menu");
    expect(within(menu).getAllByRole("menuitem")[0]!.textContent).toBe("Непрочитано");
    expect(document.activeElement).toBe(within(menu).getAllByRole("menuitem")[0]);
    fireEvent.keyDown(menu, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(list);
  });

  it("keeps a removed row hidden over a reload until a newer message arrives", async () => {
    let at = 1000;
    const engine = quietEngine()
      .reply("list_conversations", () => [wireConversation("c1", { last_message_at: at })])
      .reply("list_messages", [])
      .reply("archive", ["x"]);
    await mount(engine);
    fireEvent.click(document.querySelector('[data-conversation-id="c1"]')!);
    fireEvent.keyDown(window, { key: "e" });
    await flush();
    expect(engine.count("archive")).toBe(0);
    act(() => engine.emitCore({ type: "folderUpdated", accountId: "a1" }));
    await flush(350);
    await flush();
    expect(rowIds()).toEqual([]);
    at = 2000;
    act(() => engine.emitCore({ type: "newMessages", accountId: "a1", count: 1 }));
    await flush(350);
    await flush();
    expect(rowIds()).toEqual(["c1"]);
  });

  it("acts on no row that nothing shows as chosen", async () => {
    const engine = quietEngine()
      .reply("list_conversations", [wireConversation("c1"), wireConversation("c2", { last_message_at: 1 })])
      .reply("list_messages", [wireMessage("m1", "c1")])
      .reply("archive", ["x"]);
    await mount(engine);
    for (const key of ["e", "#", "Delete", "u", "s", "Enter"]) fireEvent.keyDown(window, { key });
    await flush();
    expect(engine.count("list_messages")).toBe(0);
    expect(rowIds()).toEqual(["c1", "c2"]);
    expect(screen.getByTestId("selected").textContent).toBe("");
  });

  test.each([
    ["the empty-folder dialog", () => fireEvent.click(screen.getByText("Очистить"))],
    ["the filter menu", () => fireEvent.click(screen.getByLabelText("Фильтр"))],
  ])("keys do not reach the list behind %s", async (_n, cover) => {
    const engine = quietEngine()
      .reply("list_conversations", [wireConversation("c1")])
      .reply("list_messages", [wireMessage("m1", "c1")])
      .reply("delete", ["x"]);
    await mount(engine, { ...INBOX, specialUse: "trash" });
    fireEvent.click(document.querySelector('[data-conversation-id="c1"]')!);
    await flush();
    const before = engine.count("list_messages");
    cover();
    for (const key of ["#", "e", "Delete"]) fireEvent.keyDown(document.activeElement ?? window, { key });
    await flush();
    expect(engine.count("list_messages")).toBe(before);
    expect(engine.count("delete")).toBe(0);
    expect(rowIds()).toEqual(["c1"]);
  });

  it("leaves Enter to a focused control, and opens the focused conversation after a reorder", async () => {
    let order = [wireConversation("c1", { last_message_at: 2 }), wireConversation("c2", { last_message_at: 1 })];
    const engine = quietEngine().reply("list_conversations", () => order);
    await mount(engine);
    fireEvent.keyDown(window, { key: "ArrowDown" });
    fireEvent.keyDown(window, { key: "ArrowDown" });
    const search = screen.getByLabelText("Поиск");
    search.focus();
    expect(fireEvent.keyDown(search, { key: "Enter" })).toBe(true);
    expect(screen.getByTestId("selected").textContent).toBe("");
    // c2 gets a newer message and moves to the top; the focus goes with it.
    order = [wireConversation("c1", { last_message_at: 2 }), wireConversation("c2", { last_message_at: 3 })];
    act(() => engine.emitCore({ type: "newMessages", accountId: "a1", count: 1 }));
    await flush(350);
    await flush();
    expect(rowIds()).toEqual(["c2", "c1"]);
    search.blur();
    expect(fireEvent.keyDown(document.body, { key: "Enter" })).toBe(false);
    expect(screen.getByTestId("selected").textContent).toBe("c2");
  });

  it("names the first account that needs its password and opens its settings", async () => {
    const engine = quietEngine().reply("list_accounts", [
      { ...(await import("../../test/app-harness")).wireAccount("a1"), state: "attention", label: "Работа" },
    ]);
    await mount(engine);
    expect(screen.getByText("Работа: требуется пароль")).toBeTruthy();
  });

  it("empties a trash folder behind a confirmation that cannot close while running", async () => {
    const engine = quietEngine().reply("list_conversations", [wireConversation("c1")]);
    engine.hold("empty_folder");
    await mount(engine, { ...INBOX, specialUse: "trash" });
    fireEvent.click(screen.getByText("Очистить"));
    const dialog = screen.getByRole("dialog");
    fireEvent.click(within(dialog).getAllByText("Очистить").at(-1)!);
    await flush();
    expect(engine.callsOf("empty_folder")).toEqual([{ accountId: "a1", folderId: "f-in" }]);
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    engine.heldCalls("empty_folder")[0]!.resolve(null);
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Папка очищена")).toBeTruthy();
  });

  it("titles the places of its own in the language shown now, whatever language they were chosen in", async () => {
    localStorage.setItem("ostrakon.lang", "en");
    let switchTo: (lang: "ru" | "en") => void = () => {};
    let choose: (scope: Scope) => void = () => {};
    function Controls() {
      const { setLang } = useLang();
      const { setScope } = useApp();
      switchTo = setLang;
      choose = setScope;
      return null;
    }
    quietEngine();
    renderWithProviders(
      <>
        <Controls />
        <ConversationList />
      </>,
    );
    await flush();
    const title = () => document.querySelector(".list-title")!.textContent;
    // The starting place, before any choice in the rail: its name stays Russian.
    expect(title()).toBe("Все");
    const cases: [string, Scope, "ru" | "en", string][] = [
      ["flagged, chosen in Russian", { label: "Флаги", kind: "flagged" }, "en", "Flagged"],
      ["drafts, chosen in English", { label: "Drafts", kind: "drafts" }, "ru", "Черновики"],
      ["the inbox, chosen in Russian", { ...INBOX, label: "Работа · Входящие", accountName: "Работа" }, "en", "Работа · Inbox"],
      ["a folder of the server's own keeps its name", { ...INBOX, label: "Работа · Проекты", accountName: "Работа", specialUse: "none" }, "en", "Работа · Проекты"],
    ];
    for (const [what, scope, lang, want] of cases) {
      act(() => choose(scope));
      act(() => switchTo(lang));
      await flush();
      expect([what, title()]).toEqual([what, want]);
    }
  });

  describe("a list longer than a range", () => {
    const LONG = 1000;
    // c0 is the newest: the engine's order is the index order.
    const long = () => Array.from({ length: LONG }, (_, i) => wireConversation(`c${i}`, { last_message_at: LONG - i }));
    const ranges = (engine: FakeEngine) => engine.callsOf("list_conversation_range").map((a) => [Number(a.offset), Number(a.limit)] as const);
    const places = () => Array.from(document.querySelectorAll(".list-scroll [data-index]")).map((e) => Number(e.getAttribute("data-index")));
    // Scrolls down until the list lays out the place `index`, as a person's
    // scroll or the keyboard's scroll into view does.
    const scrollUntilShown = async (index: number) => {
      const list = screen.getByRole("listbox");
      for (let i = 0; i < 200 && !places().includes(index); i++) {
        list.scrollTop += 500;
        fireEvent.scroll(list);
        await flush();
      }
      expect(places()).toContain(index);
      await flush();
    };

    it("loads the rows on screen first, then the range a scroll reaches, telling the whole length", async () => {
      const engine = quietEngine().reply("list_conversations", long);
      engine.hold("list_conversations");
      await mount(engine);
      expect(ranges(engine)).toEqual([[0, 200]]);
      engine.heldCalls("list_conversations")[0]!.resolve(long());
      await flush();
      await flush();
      expect(rowIds()[0]).toBe("c0");
      expect(screen.getAllByRole("option")[0]!.getAttribute("aria-setsize")).toBe(String(LONG));
      await scrollUntilShown(500);
      // While the range is asked for, its places stand empty at their height;
      // one range is asked for at a time, the one around the places shown.
      const [offset, limit] = ranges(engine).at(-1)!;
      expect(ranges(engine)).toHaveLength(2);
      const pending = Array.from(document.querySelectorAll(".list-row-pending")).map((e) => Number(e.getAttribute("data-index")));
      expect(pending).toContain(500);
      expect(rowIds()).not.toContain("c500");
      engine.heldCalls("list_conversations")[1]!.resolve(long());
      await flush();
      await flush();
      // The scroll went on meanwhile: the places shown by now come next.
      while (document.querySelector(".list-row-pending")) {
        expect(engine.heldCalls("list_conversations").length).toBeGreaterThan(2);
        engine.heldCalls("list_conversations").at(-1)!.resolve(long());
        await flush();
        await flush();
      }
      expect(offset).toBeLessThanOrEqual(Math.min(...pending));
      expect(rowIds()).toContain("c500");
      for (const [o, l] of ranges(engine)) expect([o % 200, l <= 1000]).toEqual([0, true]);
      expect(limit).toBeLessThanOrEqual(1000);
      // Back at the top, the rows loaded first are still there.
      const asked = ranges(engine).length;
      const list = screen.getByRole("listbox");
      list.scrollTop = 0;
      fireEvent.scroll(list);
      await flush();
      expect(rowIds()[0]).toBe("c0");
      expect(ranges(engine)).toHaveLength(asked);
    });

    it("reloads the range on screen and the count on an engine event", async () => {
      let rows = long();
      const engine = quietEngine().reply("list_conversations", () => rows);
      await mount(engine);
      await scrollUntilShown(700);
      await flush();
      expect(rowIds()).toContain("c700");
      const asked = ranges(engine).length;
      // A new conversation on top moves every row down by one.
      rows = [wireConversation("fresh", { last_message_at: LONG + 1 }), ...long()];
      act(() => engine.emitCore({ type: "newMessages", accountId: "a1", count: 1 }));
      await flush(350);
      await flush();
      expect(ranges(engine)[asked]![0]).toBe(600);
      expect(screen.getAllByRole("option")[0]!.getAttribute("aria-setsize")).toBe(String(LONG + 1));
      await flush();
      // Every row keeps its place in the engine's new order: cK is now at K + 1.
      const shown = Array.from(document.querySelectorAll(".list-scroll [data-index]:not(.list-row-pending)"));
      expect(shown.length).toBeGreaterThan(0);
      for (const e of shown) expect(e.getAttribute("aria-posinset")).toBe(String(Number(e.id.slice("row-c".length)) + 2));
      expect(rowIds()).not.toContain("fresh");
    });

    it("ticks the whole list, rows not loaded included, and archives every one of them but the one unticked", async () => {
      const engine = quietEngine()
        .reply("list_conversations", long)
        .reply("list_messages", (a: Record<string, unknown>) => [wireMessage(`m-${String(a.conversationId)}`, String(a.conversationId), { folder_id: "f-in" })])
        .reply("archive", (a: Record<string, unknown>) => (a.messageIds as string[]).map((id) => `act-${id}`));
      await mount(engine, INBOX);
      fireEvent.click(within(document.getElementById("row-c1")!).getByLabelText("Выбрать письмо"));
      await flush();
      expect(screen.getByText("Выбрано: 1")).toBeTruthy();
      fireEvent.click(within(screen.getByRole("toolbar")).getByRole("checkbox"));
      await flush();
      expect(screen.getByText(`Выбрано: ${LONG}`)).toBeTruthy();
      expect(within(screen.getByRole("toolbar")).getByRole<HTMLInputElement>("checkbox").checked).toBe(true);
      fireEvent.click(within(document.getElementById("row-c2")!).getByLabelText("Выбрать письмо"));
      await flush();
      expect(screen.getByText(`Выбрано: ${LONG - 1}`)).toBeTruthy();
      fireEvent.click(within(screen.getByRole("toolbar")).getByText("Архивировать"));
      for (let i = 0; i < 20 && engine.count("archive") < LONG - 1; i++) await flush(50);
      const archived = engine.callsOf("archive").map((a) => (a.messageIds as string[])[0]);
      const want = long()
        .map((c) => `m-${c.id}`)
        .filter((m) => m !== "m-c2");
      expect(archived).toEqual(want);
      expect(screen.queryByRole("toolbar")).toBeNull();
    });

    it("moves the keyboard focus across rows not loaded yet, and acts only on a loaded one", async () => {
      const engine = quietEngine().reply("list_conversations", long).reply("list_messages", [wireMessage("m1", "c1")]);
      engine.hold("list_conversations");
      await mount(engine);
      engine.heldCalls("list_conversations")[0]!.resolve(long());
      await flush();
      const list = screen.getByRole("listbox");
      for (let i = 0; i < 250; i++) fireEvent.keyDown(window, { key: "ArrowDown" });
      await scrollUntilShown(250);
      expect(list.getAttribute("aria-activedescendant")).toBeNull();
      fireEvent.keyDown(window, { key: "u" });
      fireEvent.keyDown(window, { key: "Enter" });
      await flush();
      expect(engine.count("list_messages")).toBe(0);
      expect(screen.getByTestId("selected").textContent).toBe("");
      while (!document.getElementById("row-c250")) {
        engine.heldCalls("list_conversations").at(-1)!.resolve(long());
        await flush();
        await flush();
      }
      expect(list.getAttribute("aria-activedescendant")).toBe("row-c250");
      fireEvent.keyDown(window, { key: "Enter" });
      expect(screen.getByTestId("selected").textContent).toBe("c250");
    });
  });
});
