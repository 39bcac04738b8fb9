import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, test, vi } from "vitest";
import { Providers, SETTINGS, flush, quietEngine, setWindowWidth, wireAccount } from "../../test/app-harness";
import type { FakeEngine } from "../../test/fake-engine";
import { useApp, type AppActions, type AppState } from "../shell/AppProvider";
import { MainLayout } from "./MainLayout";
import { Splitter } from "./Splitter";
import { preloadLook, useTheme } from "./ThemeProvider";
import { breakpointOf } from "./useBreakpoint";
import { clamp, listDrag, railDrag } from "./widths";

let engine: FakeEngine;
let app: AppState & AppActions;
function Probe() {
  app = useApp();
  return null;
}
const layoutName = () => document.querySelector(".layout")?.className.replace("layout layout-", "");
const mountMain = () => render(<Providers><Probe /><MainLayout /></Providers>);

beforeEach(() => {
  engine = quietEngine();
  setWindowWidth(1280);
});
afterEach(() => vi.restoreAllMocks());

describe("breakpoints", () => {
  test.each([
    [320, "phone"],
    [699, "phone"],
    [700, "tablet"],
    [1023, "tablet"],
    [1024, "desktop"],
    [2560, "desktop"],
  ])("%i px is %s", (w, bp) => expect(breakpointOf(w)).toBe(bp));

  it("switches the layout on resize and keeps the state", async () => {
    mountMain();
    await flush();
    expect(layoutName()).toBe("desktop");
    act(() => app.selectConversation("c1"));
    act(() => setWindowWidth(1023));
    expect(layoutName()).toBe("tablet");
    act(() => setWindowWidth(699));
    expect(layoutName()).toBe("phone");
    expect(app.selectedConversationId).toBe("c1");
    expect(document.querySelector("[data-screen=ConversationView]")).not.toBeNull();
    act(() => setWindowWidth(1024));
    expect(layoutName()).toBe("desktop");
    expect(app.selectedConversationId).toBe("c1");
  });
});

describe("column widths", () => {
  test.each([
    [5, 10, 20, 10],
    [25, 10, 20, 20],
    [15, 10, 20, 15],
    [15, 180, 144, 180],
  ])("clamp(%i, %i, %i) = %i", (v, lo, hi, out) => expect(clamp(v, lo, hi)).toBe(out));

  test.each([
    // start, drag, container, list → result
    [240, -100, 1280, 340, { collapse: true }],
    [240, -91, 1280, 340, { collapse: true }],
    [240, -90, 1280, 340, { collapse: false, width: 180 }],
    [240, 200, 1100, 340, { collapse: false, width: 360 }],
    [240, 60, 1100, 340, { collapse: false, width: 300 }],
    [240, 50, 1024, 520, { collapse: false, width: 180 }],
    [240, 400, 1024, 520, { collapse: false, width: 180 }],
    [240, -60, 1024, 520, { collapse: false, width: 180 }],
  ])("rail from %i dragged %i in %i with list %i", (start, d, container, list, out) =>
    expect(railDrag(start, d, container, list)).toEqual(out),
  );

  test.each([
    [340, 500, 1280, 240, 520],
    [340, -200, 1280, 240, 260],
    [340, 100, 1000, 240, 400],
    [340, 100, 900, 240, 300],
    [340, 100, 800, 240, 260],
    [340, 100, 1280, 60, 440],
  ])("list from %i dragged %i in %i with rail %i", (start, d, container, rail, out) =>
    expect(listDrag(start, d, container, rail)).toBe(out),
  );
});

function drag(el: Element, dx: number) {
  fireEvent.pointerDown(el, { clientX: 500, pointerId: 1 });
  fireEvent.pointerMove(el, { clientX: 500 + dx, pointerId: 1 });
  fireEvent.pointerUp(el, { clientX: 500 + dx, pointerId: 1 });
}
const columns = () => (document.querySelector(".columns") as HTMLElement).style.gridTemplateColumns;

describe("desktop layout", () => {
  test.each([
    [null, null, "240px 340px 1fr"],
    ["abc", "", "240px 340px 1fr"],
    ["300", "400", "300px 400px 1fr"],
  ])("stored widths %j / %j give %s", async (rail, list, cols) => {
    if (rail !== null) localStorage.setItem("ostrakon.railW", rail);
    if (list !== null) localStorage.setItem("ostrakon.listW", list);
    mountMain();
    await flush();
    act(() => app.selectConversation("c1"));
    expect(columns()).toBe(cols);
  });

  test.each([
    ["all", 3],
    ["drafts", 2],
    ["outbox", 2],
  ] as const)("a selection in %s shows %i columns", async (kind, n) => {
    mountMain();
    await flush();
    act(() => app.setScope({ label: "x", kind }));
    act(() => app.selectConversation("c1"));
    expect(document.querySelector(".columns")!.getAttribute("data-columns")).toBe(String(n));
    expect(!!screen.queryByRole("separator", { name: "Ширина списка" })).toBe(n === 3);
    expect(document.querySelector(`[data-screen=${kind === "all" ? "ConversationList" : kind === "drafts" ? "DraftsScreen" : "OutboxScreen"}]`)).not.toBeNull();
  });

  it("collapses the rail below 150 px and keeps its stored width", async () => {
    localStorage.setItem("ostrakon.railW", "240");
    mountMain();
    await flush();
    drag(screen.getByRole("separator", { name: "Ширина рельса" }), -100);
    expect(app.railCollapsed).toBe(true);
    expect(columns()).toBe("60px 1fr");
    expect(localStorage.getItem("ostrakon.railW")).toBe("240");
    expect(screen.queryByRole("separator", { name: "Ширина рельса" })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Развернуть меню" }));
    expect(columns()).toBe("240px 1fr");
  });

  it("clamps drags to the measured container and resets on a double click", async () => {
    mountMain();
    await flush();
    const grid = document.querySelector(".columns")!;
    vi.spyOn(grid, "getBoundingClientRect").mockReturnValue({ width: 1100 } as DOMRect);
    act(() => app.selectConversation("c1"));
    const rail = screen.getByRole("separator", { name: "Ширина рельса" });
    drag(rail, 300);
    expect(columns()).toBe("360px 340px 1fr");
    expect(localStorage.getItem("ostrakon.railW")).toBe("360");
    const list = screen.getByRole("separator", { name: "Ширина списка" });
    drag(list, 300);
    expect(columns()).toBe("360px 380px 1fr");
    fireEvent.doubleClick(list);
    fireEvent.doubleClick(rail);
    expect(columns()).toBe("240px 340px 1fr");
    expect([localStorage.getItem("ostrakon.railW"), localStorage.getItem("ostrakon.listW")]).toEqual(["240", "340"]);
  });

  it("shows a drag at once and stores the widths when it ends", async () => {
    mountMain();
    await flush();
    const grid = document.querySelector(".columns")!;
    vi.spyOn(grid, "getBoundingClientRect").mockReturnValue({ width: 1280 } as DOMRect);
    act(() => app.selectConversation("c1"));
    const rail = screen.getByRole("separator", { name: "Ширина рельса" }) as HTMLElement;
    const list = screen.getByRole("separator", { name: "Ширина списка" }) as HTMLElement;
    fireEvent.pointerDown(rail, { clientX: 500, pointerId: 1 });
    fireEvent.pointerMove(rail, { clientX: 540, pointerId: 1 });
    fireEvent.pointerMove(rail, { clientX: 560, pointerId: 1 });
    expect([columns(), rail.style.left, list.style.left]).toEqual(["300px 340px 1fr", "295px", "635px"]);
    expect(localStorage.getItem("ostrakon.railW")).toBeNull();
    fireEvent.pointerUp(rail, { clientX: 560, pointerId: 1 });
    expect(localStorage.getItem("ostrakon.railW")).toBe("300");
    // The next drag starts from the committed widths.
    drag(list, -40);
    expect([columns(), list.style.left, localStorage.getItem("ostrakon.listW")]).toEqual(["300px 300px 1fr", "595px", "300"]);
    list.focus();
    await userEvent.keyboard("{ArrowRight}");
    expect([columns(), localStorage.getItem("ostrakon.listW")]).toEqual(["300px 316px 1fr", "316"]);
  });
});

describe("splitter", () => {
  it("marks the page while dragging and takes the keyboard", async () => {
    const onStart = vi.fn();
    const onDrag = vi.fn();
    const onReset = vi.fn();
    const { unmount } = render(<Splitter left={240} label="Ширина рельса" onStart={onStart} onDrag={onDrag} onReset={onReset} />);
    const s = screen.getByRole("separator");
    fireEvent.pointerDown(s, { clientX: 100, pointerId: 1 });
    expect(document.body.classList.contains("resizing")).toBe(true);
    fireEvent.pointerMove(s, { clientX: 130, pointerId: 1 });
    fireEvent.pointerMove(s, { clientX: 90, pointerId: 1 });
    expect(onDrag.mock.calls).toEqual([[30], [-10]]);
    fireEvent.pointerUp(s, { pointerId: 1 });
    expect(document.body.classList.contains("resizing")).toBe(false);
    fireEvent.pointerMove(s, { clientX: 200, pointerId: 1 });
    expect(onDrag).toHaveBeenCalledTimes(2);
    s.focus();
    await userEvent.keyboard("{ArrowRight}{ArrowLeft}{Enter}");
    expect(onDrag.mock.calls.slice(2)).toEqual([[16], [-16]]);
    expect(onStart).toHaveBeenCalledTimes(3);
    expect(onReset).toHaveBeenCalledTimes(1);
    fireEvent.pointerDown(s, { clientX: 100, pointerId: 1 });
    unmount();
    expect(document.body.classList.contains("resizing")).toBe(false);
  });
});

describe("tablet and phone", () => {
  test.each([
    [1000, "340px 1fr"],
    [841, "340px 1fr"],
    [840, "300px 1fr"],
  ])("the tablet list at %i px: %s", async (w, cols) => {
    setWindowWidth(w);
    mountMain();
    await flush();
    expect(columns()).toBe(cols);
  });

  it("the drawer opens from the list, closes on Escape, backdrop and navigation", async () => {
    setWindowWidth(800);
    engine.reply("list_accounts", [wireAccount("a1")]);
    mountMain();
    await flush();
    const drawer = screen.getByTestId("drawer");
    expect(drawer.className).not.toContain("drawer-open");
    const open = async () => {
      await userEvent.click(screen.getByRole("button", { name: "Меню" }));
      await flush();
      expect(drawer.className).toContain("drawer-open");
    };
    await open();
    await userEvent.keyboard("{Escape}");
    expect(drawer.className).not.toContain("drawer-open");
    await open();
    fireEvent.click(screen.getByTestId("drawer-backdrop"));
    expect(drawer.className).not.toContain("drawer-open");
    await open();
    await userEvent.click(screen.getByRole("button", { name: "Флаги" }));
    expect(drawer.className).not.toContain("drawer-open");
    expect(app.scope.kind).toBe("flagged");
    await open();
    await userEvent.click(screen.getByRole("button", { name: "Закрыть меню" }));
    expect(drawer.className).not.toContain("drawer-open");
  });

  it("the phone shows one pane and the compose button only over the list with accounts possible", async () => {
    setWindowWidth(400);
    engine.hold("list_accounts");
    mountMain();
    await flush();
    const fab = () => document.querySelector<HTMLButtonElement>("button.fab-compose");
    expect(fab()).not.toBeNull();
    act(() => app.selectConversation("c1"));
    expect(fab()).toBeNull();
    expect(document.querySelector("[data-screen=ConversationList]")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Назад" }));
    expect(app.mobileView).toBe("list");
    expect(app.selectedConversationId).toBe("c1");
    await userEvent.click(fab()!);
    expect(app.overlay).toEqual({ kind: "compose", mode: "new" });
    act(() => app.closeOverlay());
    for (const held of engine.heldCalls("list_accounts")) held.resolve([]);
    await flush();
    expect(app.hasAccounts).toBe(false);
    expect(fab()).toBeNull();
  });
});

describe("theme", () => {
  test.each([
    [{ theme: "dark", density: "compact", readingSize: "s", accent: "rust" }, { theme: "dark", density: "compact", readingSize: "s", accent: "rust" }],
    [{ theme: "sepia", density: "roomy", readingSize: "xl", accent: "pink" }, { theme: "light", density: "cozy", readingSize: "m", accent: "indigo" }],
    [{ theme: 3, density: null }, { theme: "light", density: "cozy", readingSize: "m", accent: "indigo" }],
  ])("settings %j give root attributes %j", async (over, attrs) => {
    engine.reply("get_settings", { ...SETTINGS, ...over });
    mountMain();
    await flush();
    const d = document.documentElement.dataset;
    expect({ theme: d.theme, density: d.density, readingSize: d.readingSize, accent: d.accent }).toEqual(attrs);
  });

  it("follows the system preference while it is system", async () => {
    let listener: (() => void) | null = null;
    const mq = { matches: false, addEventListener: (_: string, f: () => void) => (listener = f), removeEventListener: () => {} };
    window.matchMedia = vi.fn().mockReturnValue(mq) as unknown as typeof window.matchMedia;
    mountMain();
    await flush();
    expect(document.documentElement.dataset.theme).toBe("light");
    mq.matches = true;
    act(() => listener!());
    expect(document.documentElement.dataset.theme).toBe("dark");
    delete (window as { matchMedia?: unknown }).matchMedia;
  });

  it("wears the stored dark theme from the first render, before its own read answers", async () => {
    engine.reply("get_settings", { ...SETTINGS, theme: "dark", accent: "teal" });
    await preloadLook(1000);
    expect(document.documentElement.dataset.theme).toBe("dark");
    engine.hold("get_settings");
    const seen: string[] = [];
    function Probe() {
      seen.push(`${useTheme().resolved}|${document.documentElement.dataset.theme}`);
      return null;
    }
    render(<Providers><Probe /></Providers>);
    expect(seen[0]).toBe("dark|dark");
    expect(document.documentElement.dataset.accent).toBe("teal");
    // Later tests start from the defaults again.
    engine.reply("get_settings", SETTINGS);
    await preloadLook(1000);
  });
});
