import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, test, vi } from "vitest";
import { Providers, flush, quietEngine, wireAccount, wireFolder } from "../../test/app-harness";
import type { FakeEngine } from "../../test/fake-engine";
import type { Folder } from "../bridge/types";
import { useApp, type AppActions, type AppState } from "../shell/AppProvider";
import { Rail } from "./Rail";
import { ancestorKeys, buildFolderTree, flatten, type FolderNode } from "./tree";

const f = (name: string, unread = 0, id = name): Folder => ({ id, accountId: "a", name, specialUse: "none", unread });
const shape = (nodes: FolderNode[]): unknown =>
  nodes.map((n) => ({ key: n.key, seg: n.segment, folder: n.folder?.id ?? null, total: n.unreadTotal, kids: shape(n.children) }));

describe("folder trees", () => {
  test.each([
    [
      "nested Work",
      [f("INBOX", 2), f("Work", 1), f("Work/2024", 2), f("Work/2024/Q1", 4)],
      [
        { key: "INBOX", seg: "INBOX", folder: "INBOX", total: 2, kids: [] },
        {
          key: "Work", seg: "Work", folder: "Work", total: 7,
          kids: [{ key: "Work/2024", seg: "2024", folder: "Work/2024", total: 6, kids: [{ key: "Work/2024/Q1", seg: "Q1", folder: "Work/2024/Q1", total: 4, kids: [] }] }],
        },
      ],
    ],
    [
      "a child listed before its parent",
      [f("Work/2024", 1), f("Work", 1)],
      [{ key: "Work", seg: "Work", folder: "Work", total: 2, kids: [{ key: "Work/2024", seg: "2024", folder: "Work/2024", total: 1, kids: [] }] }],
    ],
    ["a grouping node", [f("Old/2023", 3)], [{ key: "Old", seg: "Old", folder: null, total: 3, kids: [{ key: "Old/2023", seg: "2023", folder: "Old/2023", total: 3, kids: [] }] }]],
    [
      "empty pieces stay whole",
      [f("a//b", 1), f("/x", 2), f("y/", 0)],
      [
        { key: "a//b", seg: "a//b", folder: "a//b", total: 1, kids: [] },
        { key: "/x", seg: "/x", folder: "/x", total: 2, kids: [] },
        { key: "y/", seg: "y/", folder: "y/", total: 0, kids: [] },
      ],
    ],
  ])("%s", (_name, folders, expected) => expect(shape(buildFolderTree(folders))).toEqual(expected));

  test.each([
    ["Work/2024/Q1", ["Work", "Work/2024"]],
    ["Work", []],
    ["Old/2023", ["Old"]],
    ["missing", null],
  ])("ancestors of %s", (id, keys) => {
    const roots = buildFolderTree([f("Work"), f("Work/2024"), f("Work/2024/Q1"), f("Old/2023")]);
    expect(ancestorKeys(roots, id)).toEqual(keys);
  });

  it("flattens parents before children", () => {
    expect(flatten(buildFolderTree([f("B/c"), f("A"), f("B")])).map((n) => n.key)).toEqual(["B", "B/c", "A"]);
  });
});

let engine: FakeEngine;
let app: AppState & AppActions;
function Probe() {
  app = useApp();
  return null;
}
const toasts = () => Array.from(document.querySelectorAll(".toast-text")).map((e) => e.textContent);
const mountRail = (props: Parameters<typeof Rail>[0] = {}) => render(<Providers><Probe /><Rail {...props} /></Providers>);

const ACC = wireAccount("a1", { display_name: "Работа", email: "me@work.example" });
const FOLDERS = [
  wireFolder("a1", "in", "INBOX", "inbox", 120),
  wireFolder("a1", "w", "Work", "none", 1),
  wireFolder("a1", "w24", "Work/2024", "none", 2),
  wireFolder("a1", "q1", "Work/2024/Q1", "none", 4),
  wireFolder("a1", "o23", "Old/2023", "none", 3),
  wireFolder("a1", "tr", "Trash", "trash", 5),
];

beforeEach(() => {
  engine = quietEngine().reply("list_accounts", [ACC]).reply("list_folders", FOLDERS).reply("sidebar_counts", { unread: 7, outbox: 2 });
});
afterEach(() => vi.useRealTimers());

describe("the rail", () => {
  it("shows placeholders until the first load, then groups, accounts and folders", async () => {
    engine.hold("list_folders");
    mountRail();
    await flush();
    expect(document.querySelectorAll(".rail-placeholder")).toHaveLength(2);
    engine.heldCalls("list_folders")[0]!.resolve(FOLDERS);
    await flush();
    expect(document.querySelector(".rail-placeholder")).toBeNull();
    expect(screen.getByRole("button", { name: /Диалоги/ }).textContent).toContain("7");
    expect(screen.getByLabelText("2 непрочитанных")).toBeTruthy();
    expect(screen.getByRole("button", { name: /Входящие/ }).textContent).toContain("99+");
    expect(screen.getByText("Корзина")).toBeTruthy();
    expect(engine.callsOf("list_folders")).toEqual([{ accountId: "a1" }]);
  });

  it("sums a collapsed parent, expands on demand and remembers it", async () => {
    mountRail();
    await flush();
    const work = screen.getByRole("button", { name: /^Work/ });
    expect(work.textContent).toContain("7");
    expect(screen.queryByText("2024")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Раскрыть «Work»" }));
    expect(work.textContent).toContain("1");
    expect(screen.getByText("2024")).toBeTruthy();
    expect(JSON.parse(localStorage.getItem("ostrakon.rail.expandedFolders")!)).toEqual(["a1:Work"]);
    // A grouping node only expands.
    const old = screen.getByRole("button", { name: /^Old/ });
    expect(old.className).toContain("rail-item-group");
    await userEvent.click(old);
    expect(app.scope.kind).toBe("all");
    expect(screen.getByText("2023")).toBeTruthy();
  });

  test.each([["not json"], ['{"a":1}'], ["[1, null]"]])("bad stored sets (%j) read as empty", async (bad) => {
    localStorage.setItem("ostrakon.rail.collapsed", bad);
    localStorage.setItem("ostrakon.rail.expandedFolders", bad);
    mountRail();
    await flush();
    expect(screen.getByText("Диалоги")).toBeTruthy();
    expect(screen.getByText("Work")).toBeTruthy();
  });

  it("keeps collapsed groups over a restart", async () => {
    const first = mountRail();
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Все" }));
    await userEvent.click(screen.getByRole("button", { name: /^Работа$/ }));
    expect(screen.queryByText("Диалоги")).toBeNull();
    expect(screen.queryByText("Work")).toBeNull();
    first.unmount();
    mountRail();
    await flush();
    expect(screen.queryByText("Диалоги")).toBeNull();
    expect(screen.queryByText("Work")).toBeNull();
    expect(JSON.parse(localStorage.getItem("ostrakon.rail.collapsed")!).sort()).toEqual(["a1", "all"]);
  });

  it("chooses scopes, marks the active one and opens a deep folder's ancestors", async () => {
    const onNavigate = vi.fn();
    mountRail({ onNavigate });
    await flush();
    await userEvent.click(screen.getByRole("button", { name: /Входящие/ }));
    expect(app.scope).toEqual({ label: "Работа · Входящие", accountName: "Работа", kind: "folder", accountId: "a1", folderId: "in", specialUse: "inbox" });
    expect(screen.getByRole("button", { name: /Входящие/ }).getAttribute("aria-current")).toBe("page");
    expect(onNavigate).toHaveBeenCalledTimes(1);
    act(() => app.setScope({ label: "Работа · Work/2024/Q1", kind: "folder", accountId: "a1", folderId: "q1", specialUse: "none" }));
    await flush();
    expect(screen.getByRole("button", { name: /^Q1/ }).getAttribute("aria-current")).toBe("page");
    expect(JSON.parse(localStorage.getItem("ostrakon.rail.expandedFolders")!).sort()).toEqual(["a1:Work", "a1:Work/2024"]);
    await userEvent.click(screen.getByRole("button", { name: /Диалоги/ }));
    expect(app.scope).toEqual({ label: "Все", kind: "all" });
  });

  test.each([
    ["a command's text", (e: FakeEngine) => e.fail("list_accounts", "database error: locked"), "Не удалось загрузить аккаунты"],
    ["a channel Error", (e: FakeEngine) => e.breakChannel("sidebar_counts", "bridge went away"), "bridge went away"],
  ])("a failed first load toasts %s", async (_n, breakIt, text) => {
    breakIt(engine);
    mountRail();
    await flush();
    expect(toasts()).toEqual([text]);
    expect(document.querySelector(".rail-placeholder")).toBeNull();
  });

  it("reloads quietly 300 ms after list-changing events", async () => {
    vi.useFakeTimers();
    mountRail();
    await act(() => vi.advanceTimersByTimeAsync(0));
    engine.fail("list_accounts", "database error: locked");
    engine.emitCore({ type: "folderUpdated", accountId: "a1" });
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(engine.count("list_accounts")).toBe(3);
    expect(toasts()).toEqual([]);
    expect(screen.getByText("Work")).toBeTruthy();
  });

  test.each([
    ["text", (e: FakeEngine) => e.fail("sync_account", "imap: login failed"), "Не удалось синхронизировать «Работа»"],
    ["Error", (e: FakeEngine) => e.breakChannel("sync_account", "timed out"), "Не удалось синхронизировать «Работа»: timed out"],
    ["Error without text", (e: FakeEngine) => e.breakChannel("sync_account", ""), "Не удалось синхронизировать «Работа»"],
  ])("a failed sync (%s) toasts its text", async (_n, breakIt, text) => {
    mountRail();
    await flush();
    breakIt(engine);
    await userEvent.click(screen.getByRole("button", { name: "Синхронизировать «Работа»" }));
    await flush();
    expect(toasts()).toEqual([text, "Синхронизирую «Работа»…"]);
    expect(screen.getByRole("button", { name: "Синхронизировать «Работа»" }).getAttribute("aria-busy")).toBeNull();
  });

  it("a sync that worked is not reported failed when the reload after it fails", async () => {
    mountRail();
    await flush();
    engine.reply("sync_account", null).fail("list_accounts", "database error: locked");
    await userEvent.click(screen.getByRole("button", { name: "Синхронизировать «Работа»" }));
    await flush();
    expect(engine.count("sync_account")).toBe(1);
    expect(toasts()).toEqual(["Синхронизирую «Работа»…"]);
    expect(screen.getByText("Work")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Синхронизировать «Работа»" }).getAttribute("aria-busy")).toBeNull();
  });

  it("syncs an account, spinning meanwhile, then reloads", async () => {
    engine.hold("sync_account");
    mountRail();
    await flush();
    const button = screen.getByRole("button", { name: "Синхронизировать «Работа»" });
    expect(button.getAttribute("title")).toBe("Синхронизировать сейчас");
    await userEvent.click(button);
    expect(button.getAttribute("aria-busy")).toBe("true");
    expect(toasts()).toEqual(["Синхронизирую «Работа»…"]);
    const before = engine.count("list_accounts");
    engine.heldCalls("sync_account")[0]!.resolve(null);
    await flush();
    expect(engine.callsOf("sync_account")).toEqual([{ accountId: "a1" }]);
    expect(engine.count("list_accounts")).toBe(before + 1);
    expect(button.getAttribute("aria-busy")).toBeNull();
  });

  it("offers the password for an account that needs attention", async () => {
    engine.reply("list_accounts", [{ ...ACC, state: "attention" }]);
    const onNavigate = vi.fn();
    mountRail({ onNavigate });
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Требуется пароль" }));
    expect(app.overlay).toEqual({ kind: "settings", accountId: "a1" });
    expect(onNavigate).toHaveBeenCalled();
    expect(document.querySelector(".state-attention")!.getAttribute("title")).toBe("Требуется внимание");
  });

  it("in its narrow form shows dots, icon-only folders and syncs from the account button", async () => {
    mountRail();
    await flush();
    act(() => app.setRailCollapsed(true));
    expect(screen.queryByText("Диалоги")).toBeNull();
    expect(screen.queryByText("Все")).toBeNull();
    const account = screen.getByRole("button", { name: "Синхронизировать «Работа»" });
    expect(account.getAttribute("title")).toBe("Работа — В порядке. Синхронизировать сейчас");
    const folders = within(account.closest("section")!).getAllByRole("button").slice(1).map((b) => b.getAttribute("title"));
    expect(folders).toEqual(["Входящие", "Work", "2024", "Q1", "2023", "Корзина"]);
    expect(document.querySelector('[title="Корзина"] .rail-dot')!.className).toContain("dot-muted");
    expect(document.querySelector('[title="Входящие"] .rail-dot')!.className).toContain("dot-unread");
    await userEvent.click(screen.getByRole("button", { name: "Развернуть меню" }));
    expect(app.railCollapsed).toBe(false);
  });

  it("in a drawer keeps its full form and closes", async () => {
    const onClose = vi.fn();
    mountRail({ inDrawer: true, onClose, onNavigate: onClose });
    await flush();
    act(() => app.setRailCollapsed(true));
    expect(screen.getByText("Диалоги")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Закрыть меню" }));
    await userEvent.click(screen.getByRole("button", { name: "Настройки" }));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(app.overlay).toEqual({ kind: "settings" });
  });
});
