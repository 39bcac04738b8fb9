import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, test, vi } from "vitest";
import { flush, quietEngine, renderWithProviders, wireAccount } from "../../test/app-harness";
import type { FakeEngine } from "../../test/fake-engine";
import { mapAccount } from "../bridge/mapping";
import { AccountEditor } from "./AccountEditor";
import { AVATAR_MAX_BYTES } from "./avatar";

let engine: FakeEngine;
const user = userEvent.setup({ applyAccept: false });
const cb = { onBack: vi.fn(), onSaved: vi.fn(), onDeleted: vi.fn(), onAccountUpdated: vi.fn() };
const toasts = () => Array.from(document.querySelectorAll(".toast-text")).map((e) => e.textContent);
const okCheck = { ok: true, capabilities: [], error: null, server_cert_sha256: null };

beforeEach(() => {
  for (const f of Object.values(cb)) f.mockReset();
  engine = quietEngine().reply("update_account", null).reply("verify_existing_account", okCheck).reply("sync_account", null).reply("set_account_avatar", null).reply("remove_account", null);
});

async function mount(over: Record<string, unknown> = {}) {
  const account = mapAccount(wireAccount("a1", { label: "Работа", ...over }));
  engine.reply("list_accounts", [wireAccount("a1", { label: "Работа", avatar_data_url: "data:image/png;base64,AAAA" })]);
  renderWithProviders(<AccountEditor account={account} {...cb} />);
  await flush();
}
const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const save = async () => {
  await user.click(screen.getByRole("button", { name: "Сохранить" }));
  await flush();
};

describe("ports", () => {
  test.each<[string, number]>([
    ["", 993],
    ["abc", 993],
    ["0", 993],
    ["143", 143],
  ])("port %j is sent as %d in the check and the save", async (typed, sent) => {
    await mount();
    const [imapPort] = screen.getAllByLabelText("Порт") as HTMLInputElement[];
    await user.clear(imapPort!);
    if (typed) await user.type(imapPort!, typed);
    await user.click(screen.getByRole("button", { name: "Проверить подключение" }));
    await flush();
    await save();
    expect((engine.callsOf("verify_existing_account")[0]!.input as Record<string, unknown>).imap_port).toBe(sent);
    expect((engine.callsOf("update_account")[0]!.input as Record<string, unknown>).imap_port).toBe(sent);
  });
});

describe("save", () => {
  test.each<[string, string | null, boolean]>([
    ["", null, false],
    ["   ", null, false],
    ["  pass word ", "  pass word ", true],
  ])("password %j is sent as %j, background sync %s", async (typed, sent, synced) => {
    await mount();
    if (typed) await user.type(input("Пароль"), typed);
    await save();
    expect(engine.callsOf("update_account")[0]).toMatchObject({ accountId: "a1", input: { password: sent, label: "Работа", login: null, self_aliases: [] } });
    expect(engine.count("sync_account")).toBe(synced ? 1 : 0);
    expect(toasts()).toContain("Настройки сохранены");
    expect(cb.onSaved).toHaveBeenCalledOnce();
    // The engine has the password; the page does not keep it.
    expect(input("Пароль").value).toBe("");
  });

  it("a failing sync after a new password is told after the save", async () => {
    engine.fail("sync_account", "imap: auth failed");
    await mount();
    await user.type(input("Пароль"), "new");
    await save();
    expect(toasts().sort()).toEqual(["Настройки сохранены", "Пароль сохранён, но проверить подключение не удалось"].sort());
  });

  it("a failed save keeps every value; a cleared label goes as empty text", async () => {
    engine.fail("update_account", "database error: locked");
    await mount();
    await user.clear(input("Название ящика"));
    await user.type(input("Пароль"), "pw");
    await save();
    expect(toasts()).toEqual(["Не удалось сохранить настройки"]);
    expect(input("Пароль").value).toBe("pw");
    expect((engine.callsOf("update_account")[0]!.input as Record<string, unknown>).label).toBe("");
    expect(cb.onSaved).not.toHaveBeenCalled();
  });
});

describe("aliases", () => {
  it("trims and lower-cases, ignores repeats, clears the entry, removes", async () => {
    await mount();
    const entry = input("Свои адреса (алиасы)");
    await user.type(entry, "  Me@Example.COM {Enter}");
    expect(entry.value).toBe("");
    await user.type(entry, "me@example.com");
    await user.click(screen.getByRole("button", { name: "Добавить" }));
    expect(entry.value).toBe("");
    await user.type(entry, "   {Enter}");
    await save();
    expect((engine.callsOf("update_account")[0]!.input as Record<string, unknown>).self_aliases).toEqual(["me@example.com"]);
    await user.click(screen.getByRole("button", { name: "Убрать me@example.com" }));
    await save();
    expect((engine.callsOf("update_account")[1]!.input as Record<string, unknown>).self_aliases).toEqual([]);
  });
});

describe("check", () => {
  test.each<[string, () => void, string[]]>([
    ["ok", () => engine.reply("verify_existing_account", okCheck), ["Подключение успешно"]],
    ["refused with a text", () => engine.reply("verify_existing_account", { ok: false, capabilities: [], error: "certificate not trusted", server_cert_sha256: "ab" }), ["certificate not trusted"]],
    ["refused without one", () => engine.reply("verify_existing_account", { ok: false, capabilities: [], error: null, server_cert_sha256: null }), ["Не удалось подключиться"]],
    ["a failing command", () => engine.fail("verify_existing_account", "engine busy"), []],
  ])("%s shows %j", async (_n, script, shown) => {
    script();
    await mount();
    await user.click(screen.getByRole("button", { name: "Проверить подключение" }));
    await flush();
    expect(toasts()).toEqual(shown);
    expect((screen.getByRole("button", { name: "Проверить подключение" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("avatar", () => {
  const pick = async (file: File) => {
    await user.upload(screen.getByTestId("avatar-file") as HTMLInputElement, file);
    await flush();
  };

  test.each<[string, number, string]>([
    ["image/gif", 10, "Неверный формат — поддерживаются PNG, JPEG, WebP"],
    ["image/png", AVATAR_MAX_BYTES + 1, "Слишком большой файл — максимум 5 МБ"],
  ])("a %s of %d bytes is refused before any command", async (type, size, text) => {
    await mount();
    await pick(new File([new Uint8Array(size)], "a", { type }));
    expect(toasts()).toEqual([text]);
    expect(engine.count("set_account_avatar")).toBe(0);
  });

  it("a PNG is sent as base64 and the fresh account handed over; the remove button needs an avatar", async () => {
    await mount();
    expect(screen.queryByRole("button", { name: "Удалить фото" })).toBeNull();
    await pick(new File(["png!"], "me.png", { type: "image/png" }));
    expect(engine.callsOf("set_account_avatar")).toEqual([{ accountId: "a1", imageB64: btoa("png!") }]);
    expect(cb.onAccountUpdated.mock.calls[0]![0]).toMatchObject({ id: "a1", avatarDataUrl: "data:image/png;base64,AAAA" });
    expect(toasts()).toEqual(["Аватар обновлён"]);
    expect((screen.getByTestId("avatar-file") as HTMLInputElement).value).toBe("");
  });

  test.each<[string, () => void]>([
    ["set fails", () => engine.fail("set_account_avatar", "database error")],
    ["re-read fails", () => engine.fail("list_accounts", "database error")],
  ])("removing when %s shows the general text", async (_n, script) => {
    await mount({ avatar_data_url: "data:image/png;base64,AAAA" });
    script();
    await user.click(screen.getByRole("button", { name: "Удалить фото" }));
    await flush();
    expect(toasts()).toEqual(["Не удалось обновить аватар"]);
  });
});

describe("delete", () => {
  it("asks inline, stays open on failure, reports the deletion", async () => {
    await mount();
    await user.click(screen.getByRole("button", { name: "Удалить аккаунт" }));
    expect(screen.getByText("Удалить аккаунт «Работа» и все локальные данные?")).toBeTruthy();
    engine.fail("remove_account", "database error", { once: true });
    await user.click(screen.getByRole("button", { name: "Удалить" }));
    await flush();
    expect(toasts()).toEqual(["Не удалось удалить аккаунт"]);
    expect(cb.onDeleted).not.toHaveBeenCalled();
    await user.click(screen.getByRole("button", { name: "Удалить" }));
    await flush();
    expect(toasts()).toContain("Аккаунт «Работа» удалён");
    expect(cb.onDeleted).toHaveBeenCalledOnce();
  });
});
