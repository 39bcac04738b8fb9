import "../platform/deep-link";
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, test, vi } from "vitest";
import { Providers, SETTINGS, flush, quietEngine, wireAccount } from "../../test/app-harness";
import type { FakeEngine } from "../../test/fake-engine";
import { useLang } from "../i18n/LangProvider";
import { useTheme } from "../layout/ThemeProvider";
import { App } from "./App";
import { useApp, type AppActions, type AppState } from "./AppProvider";
import { Banners } from "./Banners";
import { StatusBar } from "./StatusBar";
import { useToast } from "./ToastProvider";

let engine: FakeEngine;
let app: AppState & AppActions;
function Probe() {
  app = useApp();
  return (
    <>
      <Banners />
      <StatusBar />
    </>
  );
}
const mount = () => render(<Providers><Probe /></Providers>);
const status = () => document.querySelector(".status-text")?.textContent ?? null;
const toasts = () => Array.from(document.querySelectorAll(".toast-text")).map((e) => e.textContent);
const calls = () => engine.calls.map((c) => c.name);

beforeEach(() => {
  engine = quietEngine();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("start", () => {
  it("starts its reads in order without waiting, then the mail links", async () => {
    engine.hold("get_settings").hold("list_accounts").hold("sync_pull");
    mount();
    await flush();
    expect(calls().slice(0, 4)).toEqual(["get_settings", "sync_pull", "get_settings", "list_accounts"]);
    await vi.waitFor(() => expect(calls()).toContain("plugin:deep-link|get_current"));
  });

  test.each([
    [[], "onboarding", false],
    [[wireAccount("a1")], "main", true],
  ])("accounts %j route to %s", async (accounts, route, has) => {
    engine.reply("list_accounts", accounts);
    mount();
    await flush();
    expect(app.route).toBe(route);
    expect(app.hasAccounts).toBe(has);
  });

  it("a failed account check leaves the route and shows no state", async () => {
    engine.fail("list_accounts", "database error: locked");
    mount();
    await flush();
    expect(app.route).toBe("main");
    expect(app.hasAccounts).toBeNull();
    expect(status()).toBeNull();
  });

  it("takes the settings it knows, keeps them on a failure", async () => {
    engine.reply("get_settings", { ...SETTINGS, sendDelaySecs: 30, showPreview: false, blockRemoteImages: false, messageActionLabels: false });
    mount();
    await flush();
    expect([app.sendDelaySec, app.showPreview, app.blockRemoteImages, app.messageActionLabels]).toEqual([30, false, false, false]);
    engine.fail("get_settings", "database error: gone");
    engine.emitCore({ type: "settingsChanged" });
    await flush();
    expect(app.sendDelaySec).toBe(30);
  });

  it("the whole interface comes up in onboarding with no accounts", async () => {
    engine.reply("list_accounts", []);
    render(<App />);
    await flush();
    expect(document.querySelector("[data-screen=onboarding]")).not.toBeNull();
  });
});

describe("engine events", () => {
  test.each([
    [[], "В сети"],
    [[["a1", true]], "В сети"],
    [[["a1", false]], "Нет соединения"],
    [[["a1", false], ["a2", true]], "Частично не в сети"],
    [[["a1", false], ["a1", true]], "В сети"],
  ] as [[string, boolean][], string][])("connection states %j read %j", async (states, text) => {
    mount();
    await flush();
    for (const [accountId, online] of states) engine.emitCore({ type: "connectionState", accountId, online });
    engine.emitCore({ type: "connectionState", accountId: 5, online: false });
    engine.emitCore({ type: "connectionState", accountId: "zz", online: "no" });
    await flush();
    expect(status()).toBe(text);
    expect(!!document.querySelector(".banner-offline")).toBe(text === "Нет соединения");
  });

  it("drops a removed account's state once the account list no longer has it", async () => {
    engine.reply("list_accounts", [wireAccount("a1"), wireAccount("a2")]);
    mount();
    await flush();
    engine.emitCore({ type: "connectionState", accountId: "a2", online: false });
    engine.emitCore({ type: "connectionState", accountId: "a1", online: true });
    await flush();
    expect(status()).toBe("Частично не в сети");
    engine.reply("list_accounts", [wireAccount("a1")]);
    engine.emitCore({ type: "accountsChanged" });
    await flush();
    expect(status()).toBe("В сети");
    expect(app.route).toBe("main");
    engine.reply("list_accounts", []);
    engine.emitCore({ type: "accountsChanged" });
    await flush();
    expect(app.hasAccounts).toBe(false);
    expect(app.route).toBe("main");
    expect(status()).toBe("Нет ящиков");
  });

  test.each([
    [5000, 1],
    [7000, 2],
  ])("the same error %i ms apart is shown %i time(s)", async (gap, count) => {
    vi.useFakeTimers();
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    const shown = () => toasts().filter((t) => t === "imap: login failed").length;
    engine.emitCore({ type: "error", message: "imap: login failed" });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(shown()).toBe(1);
    // The first toast has gone after its 4 s by the time the second comes.
    await act(() => vi.advanceTimersByTimeAsync(gap));
    engine.emitCore({ type: "error", message: "imap: login failed" });
    engine.emitCore({ type: "error", message: "" });
    engine.emitCore({ type: "error", message: 42 });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(shown()).toBe(count - 1);
    expect(toasts()).toHaveLength(count - 1);
  });

  it("keeps syncing on while progress comes and goes off 2.5 s after the last", async () => {
    vi.useFakeTimers();
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    for (let i = 0; i < 5; i++) {
      engine.emitCore({ type: "syncProgress", accountId: "a1", folder: "INBOX", done: i, total: 5 });
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(app.syncing).toBe(true);
      expect(status()).toBe("Синхронизация…");
    }
    await act(() => vi.advanceTimersByTimeAsync(1499));
    expect(app.syncing).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(app.syncing).toBe(false);
    expect(status()).toBe("В сети");
  });

  it("deletes a replaced draft once, when its send is applied", async () => {
    engine.reply("delete", ["x"]);
    mount();
    await flush();
    act(() => {
      app.scheduleDraftReplacement("s1", "d1");
      app.scheduleDraftReplacement("s2", "d1");
      app.scheduleDraftReplacement("s3", "d2");
    });
    engine.emitCore({ type: "actionApplied", actionId: "s3", ok: false });
    engine.emitCore({ type: "actionApplied", actionId: "zz", ok: true });
    engine.emitCore({ type: "actionApplied", actionId: 7, ok: true });
    await flush();
    expect(engine.count("delete")).toBe(0);
    engine.emitCore({ type: "actionApplied", actionId: "s1", ok: true });
    await flush();
    engine.emitCore({ type: "actionApplied", actionId: "s2", ok: true });
    engine.emitCore({ type: "actionApplied", actionId: "s3", ok: true });
    await flush();
    expect(engine.callsOf("delete")).toEqual([{ messageIds: ["d1"] }]);
  });

  it("rereads settings and theme on settingsChanged", async () => {
    let theme: ReturnType<typeof useTheme> | undefined;
    function ThemeProbe() {
      theme = useTheme();
      return null;
    }
    render(<Providers><Probe /><ThemeProbe /></Providers>);
    await flush();
    engine.reply("get_settings", { ...SETTINGS, sendDelaySecs: 10, theme: "dark", density: "roomy", accent: "teal", readingSize: "l" });
    engine.emitCore({ type: "settingsChanged" });
    await flush();
    expect(app.sendDelaySec).toBe(10);
    expect(theme!.pref).toBe("dark");
    expect(theme!.density).toBe("cozy");
    expect(document.documentElement.dataset).toMatchObject({ theme: "dark", accent: "teal", readingSize: "l", density: "cozy" });
  });

  it("releases its subscriptions when it unmounts, also one still pending", async () => {
    const view = mount();
    view.unmount();
    await flush();
    engine.emitCore({ type: "error", message: "late" });
    engine.emit("deep-link:opened", ["mailto:a@b.ru"]);
    await flush();
    expect(toasts()).toEqual([]);
  });
});

describe("update check", () => {
  const NOW = new Date("2026-12-16T10:00:00Z").getTime();
  beforeEach(() => {
    vi.useFakeTimers({ now: NOW, toFake: ["Date", "setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  });

  test.each([
    ["due, found", null, true, "", { version: "0.4.0", url: "https://example.com/d" }, "0.4.0", true],
    ["dismissed version", null, true, "0.4.0", { version: "0.4.0", url: "https://example.com/d" }, null, true],
    ["not due", String(NOW - 3600_000), true, "", { version: "0.4.0", url: "u" }, null, false],
    ["turned off", null, false, "", { version: "0.4.0", url: "u" }, null, false],
    ["nothing newer", String(NOW - 90_000_000), true, "", null, null, true],
  ])("%s", async (_name, last, on, dismissed, answer, shown, checked) => {
    if (last !== null) localStorage.setItem("ostrakon.update.lastCheck", last);
    if (dismissed) localStorage.setItem("ostrakon.update.dismissed", dismissed);
    engine.reply("get_settings", { ...SETTINGS, checkUpdates: on }).reply("check_update", answer);
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(app.update?.version ?? null).toBe(shown);
    expect(engine.count("check_update")).toBe(checked ? 1 : 0);
    const stored = localStorage.getItem("ostrakon.update.lastCheck");
    if (checked) expect(stored).toBe(String(NOW));
    else expect(stored).toBe(last);
  });

  it("dismissing remembers the version; checking now clears that and shows it again", async () => {
    engine.reply("check_update", { version: "0.4.0", url: "https://example.com/d" });
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText("Вышла версия 0.4.0.")).toBeTruthy();
    act(() => screen.getByText("Позже").click());
    expect(app.update).toBeNull();
    expect(localStorage.getItem("ostrakon.update.dismissed")).toBe("0.4.0");
    vi.setSystemTime(NOW + 5000);
    let found: unknown;
    await act(async () => {
      found = await app.checkUpdateNow();
    });
    expect(found).toEqual({ version: "0.4.0", url: "https://example.com/d" });
    expect(localStorage.getItem("ostrakon.update.dismissed")).toBe("");
    expect(localStorage.getItem("ostrakon.update.lastCheck")).toBe(String(NOW + 5000));
    expect(app.update?.version).toBe("0.4.0");
  });

  it("a check that fails now reaches the caller", async () => {
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    engine.fail("check_update", "update-check: timed out");
    await expect(act(() => app.checkUpdateNow())).rejects.toBe("update-check: timed out");
  });

  test.each([
    [true, []],
    [false, ["https://example.com/d"]],
  ])("opening the page (opens: %s) clears the banner", async (opens, shown) => {
    engine.reply("check_update", { version: "0.4.0", url: "https://example.com/d" });
    if (opens) engine.reply("plugin:opener|open_url", null);
    else engine.fail("plugin:opener|open_url", "opener: no handler");
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    act(() => screen.getByText("Открыть сайт").click());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(engine.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://example.com/d" }]);
    expect(app.update).toBeNull();
    expect(toasts()).toEqual(shown);
  });
});

describe("settings vault pulls", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  });
  const visibility = (state: "visible" | "hidden") => {
    Object.defineProperty(document, "visibilityState", { configurable: true, value: state });
    document.dispatchEvent(new Event("visibilitychange"));
  };
  afterEach(() => visibility("visible"));

  it("pulls at start, on focus after a minute, and every 15 minutes while visible", async () => {
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(engine.count("sync_pull")).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    window.dispatchEvent(new Event("focus"));
    visibility("visible");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(engine.count("sync_pull")).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(31_000));
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("focus"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(engine.count("sync_pull")).toBe(2);
    // Hidden: the timed pull waits; shown again after the gap: one pull.
    visibility("hidden");
    await act(() => vi.advanceTimersByTimeAsync(900_000));
    expect(engine.count("sync_pull")).toBe(2);
    visibility("visible");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(engine.count("sync_pull")).toBe(3);
    // The timed pull ignores the gap.
    await act(() => vi.advanceTimersByTimeAsync(900_000));
    expect(engine.count("sync_pull")).toBe(4);
  });

  it("rereads the settings after a pull that applied remote ones, and ignores failures", async () => {
    engine.reply("sync_pull", { version: 2, pushed: false, appliedRemote: true, skippedReason: null });
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    // start read, update check read, theme read, and the one after the pull
    expect(engine.count("get_settings")).toBe(4);
    engine.fail("sync_pull", "account: not linked");
    await act(() => vi.advanceTimersByTimeAsync(900_000));
    expect(engine.count("sync_pull")).toBe(2);
    expect(engine.count("get_settings")).toBe(4);
  });
});

describe("mail links", () => {
  const composeTo = () => (app.overlay.kind === "compose" ? app.overlay.prefill?.to : undefined);

  it("opens the composer for the first mail link among the start URLs", async () => {
    engine.reply("plugin:deep-link|get_current", ["https://x.example", "mailto:%zz", "mailto:a@b.ru?cc=c@d.ru", "mailto:second@b.ru"]);
    mount();
    await vi.waitFor(() => expect(app.overlay.kind).toBe("compose"));
    expect(app.overlay).toMatchObject({ kind: "compose", mode: "new" });
    // "mailto:%zz" is a mail link too: its recipient stays as written.
    expect(composeTo()).toEqual(["%zz"]);
  });

  it("opens the composer for links opened later, ignoring other URLs", async () => {
    engine.fail("plugin:deep-link|get_current", "deep-link: broken");
    mount();
    await vi.waitFor(() => expect(calls()).toContain("plugin:deep-link|get_current"));
    await flush();
    engine.emit("deep-link:opened", ["https://x.example", "file:///etc/passwd"]);
    await flush();
    expect(app.overlay.kind).toBe("none");
    engine.emit("deep-link:opened", ["ftp://x", "MAILTO:anna@example.com?subject=Hi"]);
    await flush();
    expect(composeTo()).toEqual(["anna@example.com"]);
  });
});

describe("toasts", () => {
  let api: ReturnType<typeof useToast>;
  function ToastProbe() {
    api = useToast();
    useLang();
    return null;
  }
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("dismisses after their duration, keeps a zero one, replaces in place", async () => {
    render(<Providers><ToastProbe /></Providers>);
    let first = 0;
    let kept = 0;
    act(() => {
      first = api.show({ text: "one" });
      kept = api.show({ text: "two", duration: 0 });
      api.show({ text: "three", duration: 1000 });
    });
    expect(toasts()).toEqual(["three", "two", "one"]);
    expect([first, kept]).toEqual([1, 2]);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(toasts()).toEqual(["two", "one"]);
    await act(() => vi.advanceTimersByTimeAsync(2500));
    act(() => api.replace(first, { text: "one again", duration: 2000 }));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(toasts()).toEqual(["two", "one again"]);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(toasts()).toEqual(["two"]);
    act(() => api.replace(99, { text: "back", duration: 0 }));
    expect(toasts()).toEqual(["back", "two"]);
    act(() => api.dismiss(kept));
    expect(toasts()).toEqual(["back"]);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(toasts()).toEqual(["back"]);
  });

  it("counts down, runs its action and closes", async () => {
    const onAction = vi.fn();
    render(<Providers><ToastProbe /></Providers>);
    act(() => {
      api.show({ text: "Отправка", countdownSec: 2, actionLabel: "Отменить", onAction, duration: 0 });
    });
    expect(toasts()).toEqual(["Отправка 2с"]);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(toasts()).toEqual(["Отправка 1с"]);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(toasts()).toEqual(["Отправка 0с"]);
    expect(screen.getByRole("region", { name: "Уведомления" }).getAttribute("aria-live")).toBe("polite");
    act(() => screen.getByText("Отменить").click());
    expect(onAction).toHaveBeenCalledTimes(1);
    expect(toasts()).toEqual([]);
    act(() => {
      api.show({ text: "x" });
    });
    act(() => screen.getByLabelText("Скрыть").click());
    expect(toasts()).toEqual([]);
  });
});

describe("hooks outside their providers", () => {
  test.each([
    [() => useApp(), "useApp must be used within AppProvider"],
    [() => useToast(), "useToast must be used within ToastProvider"],
    [() => useTheme(), "useTheme must be used within ThemeProvider"],
  ])("%#", (hook, text) => {
    function Bad() {
      hook();
      return null;
    }
    const err = console.error;
    console.error = () => {};
    try {
      expect(() => render(<Bad />)).toThrow(text);
    } finally {
      console.error = err;
    }
  });
});
