import { act, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, test } from "vitest";
import { SETTINGS, flush, quietEngine, renderWithProviders, wireAccount } from "../../test/app-harness";
import type { FakeEngine } from "../../test/fake-engine";
import { useApp, type AppActions, type AppState } from "../shell/AppProvider";
import { OverlayRouter } from "../shell/OverlayRouter";

let engine: FakeEngine;
let app: AppState & AppActions;
function Probe() {
  app = useApp();
  return <OverlayRouter />;
}
const toasts = () => Array.from(document.querySelectorAll(".toast-text")).map((e) => e.textContent);
const lastWrite = () => engine.callsOf("update_settings").at(-1)?.settings;

beforeEach(() => {
  engine = quietEngine()
    .reply("encryption_supported", false)
    .reply("app_version", "0.3.9")
    .reply("update_settings", null)
    .reply("cache_size", 0)
    .reply("set_signature", null)
    .reply("account_status", { configured: false, linked: false, email: null, subscription: null, lastSyncAt: null });
});

async function openSettings(accountId?: string) {
  renderWithProviders(<Probe />);
  await flush();
  act(() => app.openOverlay(accountId === undefined ? { kind: "settings" } : { kind: "settings", accountId }));
  await flush();
}
const go = (section: string) => userEvent.click(within(screen.getByRole("navigation")).getByRole("button", { name: section }));

describe("controls", () => {
  test.each<[string, string, string, unknown, () => unknown, unknown]>([
    ["Внешний вид", "Тёмная", "theme", "dark", () => document.documentElement.getAttribute("data-theme"), "dark"],
    ["Внешний вид", "Компактная", "density", "compact", () => document.documentElement.getAttribute("data-density"), "compact"],
    ["Внешний вид", "Бирюзовая", "accent", "teal", () => document.documentElement.getAttribute("data-accent"), "teal"],
    ["Внешний вид", "Подписи на кнопках действий письма", "messageActionLabels", false, () => app.messageActionLabels, false],
    ["Уведомления", "Звук", "sound", false, () => null, null],
    ["Уведомления", "Показывать превью текста", "showPreview", false, () => app.showPreview, false],
    ["Составление", "30 сек", "sendDelaySecs", 30, () => app.sendDelaySec, 30],
    ["Приватность", "Блокировать внешние изображения", "blockRemoteImages", false, () => app.blockRemoteImages, false],
    ["Синхронизация", "15 мин", "syncIntervalMin", 15, () => null, null],
    ["Синхронизация", "Всё", "syncMonths", 0, () => null, null],
    ["О программе", "Проверять обновления", "checkUpdates", false, () => null, null],
  ])("%s › %s writes %s = %j with the rest unchanged", async (section, control, field, value, applied, expected) => {
    await openSettings();
    await go(section);
    await flush();
    engine.hold("update_settings");
    await userEvent.click(screen.getByRole("button", { name: control }));
    // Applied before the write answers.
    expect(applied()).toBe(expected);
    expect(engine.callsOf("update_settings")).toEqual([{ settings: { ...SETTINGS, [field]: value } }]);
  });

  it("writes nothing before the stored settings are read, then keeps the fields it has no control for", async () => {
    const stored = { ...SETTINGS, notifyAccounts: ["a1"], mutedAddresses: ["noisy@example.com"] };
    engine.hold("get_settings");
    await openSettings();
    await go("Уведомления");
    const sound = screen.getByRole("button", { name: "Звук" });
    expect(sound.matches(":disabled")).toBe(true);
    await userEvent.click(sound);
    expect(engine.callsOf("update_settings")).toEqual([]);
    for (const held of engine.heldCalls("get_settings")) held.resolve(stored);
    await flush();
    expect(screen.getByRole("button", { name: "Звук" }).matches(":disabled")).toBe(false);
    await userEvent.click(screen.getByRole("button", { name: "Звук" }));
    expect(lastWrite()).toEqual({ ...stored, sound: false });
  });

  it("a failed write keeps the choice and says so; the next write builds on it", async () => {
    engine.fail("update_settings", "database error: locked");
    await openSettings();
    await go("Уведомления");
    await userEvent.click(screen.getByRole("button", { name: "Звук" }));
    await flush();
    expect(toasts()).toContain("Не удалось сохранить настройки");
    expect(screen.getByRole("button", { name: "Звук" }).getAttribute("aria-pressed")).toBe("false");
    await userEvent.click(screen.getByRole("button", { name: "Уведомлять о новых письмах" }));
    expect(lastWrite()).toEqual({ ...SETTINGS, sound: false, notificationsEnabled: false });
  });

  it("a stored value outside the options selects none; settingsChanged refreshes the copy and the theme", async () => {
    engine.reply("get_settings", { ...SETTINGS, syncMonths: 2 });
    await openSettings();
    await go("Синхронизация");
    const months = screen.getByRole("group", { name: "Хранить письма для чтения офлайн" });
    expect(within(months).queryAllByRole("button", { pressed: true })).toEqual([]);
    engine.reply("get_settings", { ...SETTINGS, syncMonths: 6, density: "spacious", sendDelaySecs: 10 });
    engine.emitCore({ type: "settingsChanged" });
    await flush();
    expect(within(months).getByRole("button", { pressed: true }).textContent).toBe("6 месяцев");
    expect(document.documentElement.getAttribute("data-density")).toBe("spacious");
    expect(app.sendDelaySec).toBe(10);
    expect(app.overlay.kind).toBe("settings");
  });

  it("choosing English changes the texts and writes no record", async () => {
    await openSettings();
    await userEvent.click(screen.getByRole("button", { name: "English" }));
    expect(screen.getByRole("heading").textContent).toBe("Settings");
    expect(engine.count("update_settings")).toBe(0);
    expect(localStorage.getItem("ostrakon.lang")).toBe("en");
  });

  it("the encryption toggle stays disabled with its hint", async () => {
    await openSettings();
    await go("Приватность");
    const toggle = screen.getByRole("button", { name: "Шифрование локальной БД (SQLCipher)" }) as HTMLButtonElement;
    expect(toggle.disabled).toBe(true);
    expect(screen.getByText(/Доступно только в сборке с шифрованием/)).toBeTruthy();
  });
});

describe("accounts and signatures", () => {
  it("opening on an account shows its editor with the password focused", async () => {
    engine.reply("list_accounts", [wireAccount("a1"), wireAccount("a2")]);
    await openSettings("a2");
    expect(screen.getByText("a2@example.com")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByLabelText("Пароль"));
  });

  it("opening on a missing account shows the list", async () => {
    await openSettings("gone");
    expect(screen.getByRole("button", { name: "Изменить" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Добавить ящик" })).toBeTruthy();
  });

  it("signatures: one per account, a blank one clears, the select shows with two accounts", async () => {
    engine.reply("list_accounts", [wireAccount("a1", { signature: "-- A" }), wireAccount("a2")]);
    await openSettings();
    await go("Составление");
    const text = screen.getByLabelText("Подпись") as HTMLTextAreaElement;
    expect(text.value).toBe("-- A");
    await userEvent.clear(text);
    await userEvent.type(text, "   ");
    await userEvent.tab();
    await flush();
    expect(engine.callsOf("set_signature")).toEqual([{ accountId: "a1", signature: null }]);
    await userEvent.selectOptions(screen.getByLabelText("Аккаунт для подписи"), "a2");
    await userEvent.type(screen.getByLabelText("Подпись"), "Б");
    engine.fail("set_signature", "database error");
    await userEvent.tab();
    await flush();
    expect(engine.callsOf("set_signature").at(-1)).toEqual({ accountId: "a2", signature: "Б" });
    expect(toasts()).toContain("Не удалось сохранить подпись");
  });

  test.each<[string, unknown[], string | null]>([
    ["the first remaining account", [wireAccount("a1", { signature: "-- A" })], "-- A"],
    ["no editor when none is left", [], null],
  ])("the shown account removed meanwhile: %s, nothing written", async (_n, remaining, shown) => {
    engine.reply("list_accounts", [wireAccount("a1", { signature: "-- A" }), wireAccount("a2", { signature: "-- B" })]);
    await openSettings();
    await go("Составление");
    await userEvent.selectOptions(screen.getByLabelText("Аккаунт для подписи"), "a2");
    await userEvent.type(screen.getByLabelText("Подпись"), " draft");
    expect(document.activeElement).toBe(screen.getByLabelText("Подпись"));
    engine.reply("list_accounts", remaining);
    engine.emitCore({ type: "accountsChanged" });
    await flush();
    expect(screen.queryByLabelText("Аккаунт для подписи")).toBeNull();
    const text = screen.queryByLabelText("Подпись") as HTMLTextAreaElement | null;
    expect(text?.value ?? null).toBe(shown);
    await userEvent.tab();
    await userEvent.click(screen.getByRole("heading"));
    await flush();
    expect(engine.callsOf("set_signature")).toEqual([]);
  });

  test.each([
    ["Escape", () => userEvent.keyboard("{Escape}")],
    ["a click on the backdrop", () => userEvent.click(screen.getByTestId("modal-backdrop"))],
  ])("a signature typed and not yet saved is saved on closing by %s", async (_n, closeIt) => {
    await openSettings();
    await go("Составление");
    await userEvent.type(screen.getByLabelText("Подпись"), "С уважением");
    expect(engine.callsOf("set_signature")).toEqual([]);
    await closeIt();
    await flush();
    expect(app.overlay.kind).toBe("none");
    expect(engine.callsOf("set_signature")).toEqual([{ accountId: "a1", signature: "С уважением" }]);
  });

  it("add mailbox closes the overlay for the onboarding", async () => {
    await openSettings();
    await go("Аккаунты");
    await userEvent.click(screen.getByRole("button", { name: "Добавить ящик" }));
    expect([app.overlay.kind, app.route]).toEqual(["none", "onboarding"]);
  });

  it("one account has no account select", async () => {
    await openSettings();
    await go("Составление");
    expect(screen.queryByLabelText("Аккаунт для подписи")).toBeNull();
  });
});

describe("cache and about", () => {
  it("shows the size, confirms, clears and reads again", async () => {
    engine.reply("cache_size", 1536);
    await openSettings();
    await go("Приватность");
    await flush();
    expect(screen.getByText("Занято 1,5 КБ")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Очистить кэш" }));
    engine.fail("clear_cache", "io error", { once: true }).reply("clear_cache", null);
    const confirm = () => within(document.querySelector(".confirm-row") as HTMLElement).getByRole("button", { name: "Очистить кэш" });
    await userEvent.click(confirm());
    await flush();
    expect(toasts()).toContain("Не удалось сохранить настройки");
    engine.reply("cache_size", 0);
    await userEvent.click(confirm());
    await flush();
    expect(document.querySelector(".confirm-row")).toBeNull();
    expect(screen.getByText("Пусто")).toBeTruthy();
    expect(toasts()).toContain("Кэш очищен");
  });

  test.each<[string, () => void, string | null, string]>([
    ["nothing newer", () => engine.reply("check_update", null), "У вас последняя версия", "settings"],
    ["a newer version", () => engine.reply("check_update", { version: "0.4.0", url: "https://example.com/dl" }), null, "none"],
    ["a failure", () => engine.fail("check_update", "update-check: HTTP 500"), "Не удалось проверить обновления", "settings"],
  ])("check now with %s", async (_n, script, toast, overlay) => {
    await openSettings();
    await go("О программе");
    expect(screen.getByText("Версия 0.3.9")).toBeTruthy();
    script();
    await userEvent.click(screen.getByRole("button", { name: "Проверить сейчас" }));
    await flush();
    if (toast) expect(toasts()).toContain(toast);
    expect(app.overlay.kind).toBe(overlay);
  });
});

describe("after closing", () => {
  it("late answers change nothing and write nothing", async () => {
    engine.reply("list_accounts", [wireAccount("a1", { signature: "-- A" })]);
    renderWithProviders(<Probe />);
    await flush();
    // The overlay's own first read of the record is the only one held.
    engine.hold("get_settings");
    act(() => app.openOverlay({ kind: "settings" }));
    await flush();
    expect(engine.heldCalls("get_settings")).toHaveLength(1);
    await go("Приватность");
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Очистить кэш" }));
    engine.hold("clear_cache");
    await userEvent.click(within(document.querySelector(".confirm-row") as HTMLElement).getByRole("button", { name: "Очистить кэш" }));
    await go("О программе");
    engine.hold("check_update");
    await userEvent.click(screen.getByRole("button", { name: "Проверить сейчас" }));
    // An edit never blurred is saved as the overlay closes, not by a late answer.
    await go("Составление");
    await userEvent.type(screen.getByLabelText("Подпись"), " unsaved");
    const before = {
      theme: document.documentElement.getAttribute("data-theme"),
      density: document.documentElement.getAttribute("data-density"),
      delay: app.sendDelaySec,
    };
    const cacheReads = engine.count("cache_size");

    await userEvent.keyboard("{Escape}");
    await flush();
    expect(app.overlay.kind).toBe("none");
    act(() => app.openOverlay({ kind: "feedback" }));
    engine.heldCalls("get_settings").forEach((c) => c.resolve({ ...SETTINGS, theme: "dark", density: "spacious", sendDelaySecs: 30 }));
    engine.heldCalls("clear_cache").forEach((c) => c.resolve(null));
    engine.heldCalls("check_update").forEach((c) => c.resolve({ version: "0.4.0", url: "https://example.com/dl" }));
    await flush();

    expect({
      theme: document.documentElement.getAttribute("data-theme"),
      density: document.documentElement.getAttribute("data-density"),
      delay: app.sendDelaySec,
    }).toEqual(before);
    expect(app.overlay.kind).toBe("feedback");
    expect(toasts()).not.toContain("Кэш очищен");
    expect(engine.count("cache_size")).toBe(cacheReads);
    expect(engine.callsOf("set_signature")).toEqual([{ accountId: "a1", signature: "-- A unsaved" }]);
    expect(engine.count("update_settings")).toBe(0);
  });
});
