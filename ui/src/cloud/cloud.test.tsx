import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, test, vi } from "vitest";
import { flush, quietEngine, renderWithProviders } from "../../test/app-harness";
import type { FakeEngine } from "../../test/fake-engine";
import { SyncAccountForm } from "./SyncAccountForm";
import { SyncAccountPanel } from "./SyncAccountPanel";

let engine: FakeEngine;
let user: ReturnType<typeof userEvent.setup>;
const onDone = vi.fn();
const CODE = "0a1b-2c3d-4e5f-6a7b-8c9d-0e1f-2a3b-4c5d";
const result = { version: 2, pushed: false, appliedRemote: true, skippedReason: null };
const toasts = () => Array.from(document.querySelectorAll(".toast-text")).map((e) => e.textContent);
let mark = 0;
const vaultCalls = () => engine.calls.slice(mark).map((c) => c.name).filter((n) => n.startsWith("sync_"));

beforeEach(() => {
  onDone.mockReset();
  user = userEvent.setup();
  engine = quietEngine()
    .reply("account_link", CODE)
    .reply("account_login", null)
    .reply("account_recover", null)
    .reply("sync_probe", { remoteExists: true, differs: false, remoteVersion: 3 })
    .reply("sync_pull", result)
    .reply("sync_push", result)
    .reply("sync_push_overwrite", result);
});

const type = async (label: string, text: string) => {
  if (text) await user.type(screen.getByLabelText(label), text);
};
// The mode switch and the submit button of create share a text.
const primary = (name: string) => screen.getAllByRole("button", { name }).find((b) => !b.classList.contains("segmented-item")) as HTMLButtonElement;

describe("the form", () => {
  const mountForm = async () => {
    renderWithProviders(<SyncAccountForm onDone={onDone} />);
    await flush();
    mark = engine.calls.length;
  };

  test.each<[string, string, string, string, string, boolean]>([
    ["create", "me@example.com", "1234567", "1234567", "", false],
    ["create", "me@example.com", "12345678", "12345678", "", true],
    ["create", "me@example.com", "12345678", "12345679", "", false],
    ["create", "me@localhost", "12345678", "12345678", "", false],
    ["login", "me@example.com", "x", "", "", true],
    ["login", "me@example.com", "", "", "", false],
    ["recover", "me@example.com", "12345678", "12345678", "  ", false],
    ["recover", "me@example.com", "12345678", "12345678", CODE, true],
    ["recover", "me@example.com", "1234567", "1234567", CODE, false],
  ])("%s with %j, %j, %j, code %j: enabled %s", async (mode, email, password, repeat, code, enabled) => {
    await mountForm();
    if (mode !== "create") await user.click(screen.getByRole("button", { name: "У меня уже есть" }));
    if (mode === "recover") await user.click(screen.getByRole("button", { name: "Забыли пароль?" }));
    await type("Email", email);
    await type(mode === "recover" ? "Новый пароль" : "Пароль синхронизации", password);
    if (mode !== "login") await type("Повторите пароль", repeat);
    if (mode === "recover") await type("Код восстановления", code);
    const name = mode === "create" ? "Создать аккаунт" : mode === "login" ? "Войти" : "Восстановить доступ";
    expect(primary(name).disabled).toBe(!enabled);
  });

  it("creating shows the code once, copies it and leaves only once ticked; no probe", async () => {
    await mountForm();
    await type("Email", "me@example.com");
    await type("Пароль синхронизации", "12345678");
    await type("Повторите пароль", "12345678");
    await user.click(screen.getByRole("button", { name: "RUB" }));
    await user.click(primary("Создать аккаунт"));
    await flush();
    expect(engine.callsOf("account_link")).toEqual([{ email: "me@example.com", password: "12345678", currency: "RUB" }]);
    expect(screen.getByText(CODE)).toBeTruthy();
    expect(engine.count("sync_probe")).toBe(0);
    expect(primary("Готово").disabled).toBe(true);
    await user.click(screen.getByRole("button", { name: "Скопировать" }));
    expect(await navigator.clipboard.readText()).toBe(CODE);
    expect(screen.getByRole("button", { name: "Скопировано" })).toBeTruthy();
    await user.click(screen.getByRole("checkbox"));
    await user.click(primary("Готово"));
    expect(onDone).toHaveBeenCalledOnce();
  });

  it("creating whose sign-in fails still shows the code with the reason, then offers the sign-in", async () => {
    const failure = "account: сервер 503: maintenance";
    engine.reply("account_link", { recoveryCode: CODE, signInError: failure });
    await mountForm();
    await type("Email", "me@example.com");
    await type("Пароль синхронизации", "12345678");
    await type("Повторите пароль", "12345678");
    await user.click(primary("Создать аккаунт"));
    await flush();
    expect(screen.getByText(CODE)).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(failure);
    expect(screen.getByText("Аккаунт создан, но войти не удалось. Сохраните код, затем войдите с тем же паролем.")).toBeTruthy();
    expect(primary("Готово").disabled).toBe(true);
    await user.click(screen.getByRole("checkbox"));
    await user.click(primary("Готово"));
    await flush();

    expect(onDone).not.toHaveBeenCalled();
    expect(screen.queryByText(CODE)).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe(failure);
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("me@example.com");
    expect((screen.getByLabelText("Пароль синхронизации") as HTMLInputElement).value).toBe("");
    await type("Пароль синхронизации", "12345678");
    await user.click(primary("Войти"));
    await flush();
    expect(engine.callsOf("account_login")).toEqual([{ email: "me@example.com", password: "12345678" }]);
    expect(onDone).toHaveBeenCalledOnce();
  });

  test.each<[string, () => void, string[], boolean]>([
    ["equal settings", () => engine.reply("sync_probe", { remoteExists: true, differs: false, remoteVersion: 3 }), ["sync_probe", "sync_pull"], true],
    ["no vault yet", () => engine.reply("sync_probe", { remoteExists: false, differs: true, remoteVersion: null }), ["sync_probe", "sync_push_overwrite"], true],
    ["differing settings", () => engine.reply("sync_probe", { remoteExists: true, differs: true, remoteVersion: 3 }), ["sync_probe"], false],
    ["a failing probe", () => engine.fail("sync_probe", "account: сеть недоступна"), ["sync_probe"], true],
    ["a failing pull", () => engine.fail("sync_pull", "account: сеть недоступна"), ["sync_probe", "sync_pull"], true],
  ])("signing in with %s", async (_n, script, calls, done) => {
    script();
    await mountForm();
    await user.click(screen.getByRole("button", { name: "У меня уже есть" }));
    await type("Email", "me@example.com");
    await type("Пароль синхронизации", "pw");
    await user.click(primary("Войти"));
    await flush();
    expect(engine.callsOf("account_login")).toEqual([{ email: "me@example.com", password: "pw" }]);
    expect(vaultCalls()).toEqual(calls);
    expect(onDone).toHaveBeenCalledTimes(done ? 1 : 0);
    expect(!!screen.queryByText("Настройки уже есть на сервере")).toBe(!done);
  });

  it("the conflict view shows a failure and stays; keeping mine overwrites", async () => {
    engine.reply("sync_probe", { remoteExists: true, differs: true, remoteVersion: 3 });
    await mountForm();
    engine.fail("sync_pull", "account: сервер отказал (500): boom", { once: true });
    await user.click(screen.getByRole("button", { name: "У меня уже есть" }));
    await user.click(screen.getByRole("button", { name: "Забыли пароль?" }));
    await type("Email", "me@example.com");
    await type("Новый пароль", "12345678");
    await type("Повторите пароль", "12345678");
    await type("Код восстановления", ` ${CODE} `);
    await user.click(primary("Восстановить доступ"));
    await flush();
    expect(engine.callsOf("account_recover")).toEqual([{ email: "me@example.com", recoveryCode: CODE, newPassword: "12345678" }]);
    await user.click(screen.getByRole("button", { name: "Взять настройки с сервера" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("account: сервер отказал (500): boom");
    expect(onDone).not.toHaveBeenCalled();
    await user.click(screen.getByRole("button", { name: "Оставить мои и заменить серверные" }));
    await flush();
    expect(vaultCalls()).toEqual(["sync_probe", "sync_pull", "sync_push_overwrite"]);
    expect(onDone).toHaveBeenCalledOnce();
  });

  it("a refused sign-in shows the engine's text and keeps the values", async () => {
    engine.fail("account_login", "account: сервер отказал (401): invalid credentials");
    await mountForm();
    await user.click(screen.getByRole("button", { name: "У меня уже есть" }));
    await type("Email", "me@example.com");
    await type("Пароль синхронизации", "pw");
    await user.click(primary("Войти"));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("account: сервер отказал (401): invalid credentials");
    expect((screen.getByLabelText("Пароль синхронизации") as HTMLInputElement).value).toBe("pw");
    expect(engine.count("sync_probe")).toBe(0);
  });
});

describe("the panel", () => {
  const linked = (over: Record<string, unknown> = {}) => ({
    configured: true,
    linked: true,
    email: "me@example.com",
    subscription: { plan: "beta", status: "active", isBeta: true, priceCents: 0, currency: "KZT", currentPeriodEnd: "2027-01-31T00:00:00Z", cancelAtPeriodEnd: false },
    lastSyncAt: null,
    ...over,
  });
  const devices = [
    { id: "d1", name: "laptop", platform: "linux", createdAt: "2026-01-01T00:00:00Z", lastSeenAt: "2026-12-01T10:00:00Z", isCurrent: true },
    { id: "d2", name: "phone", platform: "android", createdAt: "2026-01-01T00:00:00Z", lastSeenAt: "2026-12-02T10:00:00Z", isCurrent: false },
  ];
  const mountPanel = async () => {
    renderWithProviders(<SyncAccountPanel />);
    await flush();
    mark = engine.calls.length;
  };
  beforeEach(() => {
    engine.reply("account_status", linked()).reply("account_devices", devices).reply("account_revoke_device", null).reply("subscription_cancel", {}).reply("subscription_resume", {}).reply("account_change_password", null).reply("account_logout", null).reply("account_delete", null);
  });

  test.each<[string, unknown, string]>([
    ["not configured", { configured: false, linked: false, email: null, subscription: null, lastSyncAt: null }, "В этой сборке синхронизация настроек недоступна."],
    ["not linked", { configured: true, linked: false, email: null, subscription: null, lastSyncAt: null }, "Создать аккаунт"],
    ["linked without a subscription", linked({ subscription: null }), "Не удалось получить подписку — нет связи с сервером."],
    ["linked, never synced", linked(), "Синхронизации ещё не было"],
  ])("%s shows %j", async (_n, status, text) => {
    engine.reply("account_status", status);
    await mountPanel();
    expect(screen.getAllByText(text).length).toBeGreaterThan(0);
  });

  test.each<[boolean, string, string, string]>([
    [false, "Отменить продление", "subscription_cancel", "Продление отменено"],
    [true, "Возобновить продление", "subscription_resume", "Продление возобновлено"],
  ])("cancelAtPeriodEnd %s offers %j", async (cancelling, button, command, toast) => {
    engine.reply("account_status", linked({ subscription: { ...linked().subscription, cancelAtPeriodEnd: cancelling } }));
    await mountPanel();
    await user.click(screen.getByRole("button", { name: button }));
    await flush();
    expect(engine.count(command)).toBe(1);
    expect(toasts()).toContain(toast);
    expect(engine.count("account_status")).toBe(2);
  });

  test.each<[string, string, string]>([
    ["d1", "Выйти", "Вы вышли из аккаунта синхронизации"],
    ["d2", "Отозвать", "Устройство отозвано"],
  ])("device %s reads %j and revokes itself", async (id, button, toast) => {
    await mountPanel();
    const card = document.querySelector(`[data-device="${id}"]`) as HTMLElement;
    await user.click(within(card).getByRole("button", { name: button }));
    await flush();
    expect(engine.callsOf("account_revoke_device")).toEqual([{ deviceId: id }]);
    expect(toasts()).toContain(toast);
  });

  it("a failing device read shows the offline hint; a failing action toasts its text", async () => {
    engine.fail("account_devices", "account: сеть недоступна");
    engine.fail("sync_push", "account: требуется подписка");
    await mountPanel();
    expect(screen.getByText("Список устройств недоступен — нет связи с сервером.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Синхронизировать сейчас" }));
    await flush();
    expect(vaultCalls()).toEqual(["sync_pull", "sync_push"]);
    expect(toasts()).toEqual(["account: требуется подписка"]);
  });

  it("change password: enabled from 8 matching characters, empties on success", async () => {
    await mountPanel();
    await user.click(screen.getByRole("button", { name: "Сменить пароль" }));
    await type("Текущий пароль", "old");
    await type("Новый пароль", "1234567");
    await type("Повторите пароль", "1234567");
    expect(primary("Сменить").disabled).toBe(true);
    await type("Новый пароль", "8");
    await type("Повторите пароль", "8");
    await user.click(primary("Сменить"));
    await flush();
    expect(engine.callsOf("account_change_password")).toEqual([{ email: "me@example.com", currentPassword: "old", newPassword: "12345678" }]);
    expect(toasts()).toContain("Пароль изменён");
    await user.click(screen.getByRole("button", { name: "Сменить пароль" }));
    expect((screen.getByLabelText("Текущий пароль") as HTMLInputElement).value).toBe("");
  });

  it("delete asks for the password; cancel empties it", async () => {
    await mountPanel();
    await user.click(screen.getByRole("button", { name: "Удалить аккаунт" }));
    await type("Текущий пароль", "pw");
    await user.click(screen.getByRole("button", { name: "Отмена" }));
    await user.click(screen.getByRole("button", { name: "Удалить аккаунт" }));
    expect(primary("Удалить безвозвратно").disabled).toBe(true);
    await type("Текущий пароль", "pw2");
    engine.reply("account_status", { configured: true, linked: false, email: null, subscription: null, lastSyncAt: null });
    await user.click(primary("Удалить безвозвратно"));
    await flush();
    expect(engine.callsOf("account_delete")).toEqual([{ email: "me@example.com", password: "pw2" }]);
    expect(toasts()).toContain("Аккаунт синхронизации удалён");
    expect(primary("Создать аккаунт")).toBeTruthy();
  });
});
