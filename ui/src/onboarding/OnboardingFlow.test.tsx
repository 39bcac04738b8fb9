import { act, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, test } from "vitest";
import { SETTINGS, flush, quietEngine, renderWithProviders, wireAccount } from "../../test/app-harness";
import type { FakeEngine } from "../../test/fake-engine";
import { useApp } from "../shell/AppProvider";
import { OnboardingFlow } from "./OnboardingFlow";

let engine: FakeEngine;
let route = "";
let goOnboarding = () => {};
function Probe() {
  const app = useApp();
  route = app.route;
  goOnboarding = app.goOnboarding;
  return <OnboardingFlow />;
}
const FP = "0123456789abcdef".repeat(4);
const ok = { ok: true, capabilities: ["IMAP4rev1"], error: null, server_cert_sha256: null };

beforeEach(() => {
  engine = quietEngine().reply("autodiscover", null).reply("verify_account", ok).reply("add_account", "a9").reply("update_account", null).reply("set_signature", null).reply("update_settings", null);
});

async function toAuto(email = "anna@example.com", password = "pw") {
  renderWithProviders(<Probe />);
  await flush();
  act(() => goOnboarding());
  await userEvent.click(screen.getByRole("button", { name: "Добавить ящик" }));
  if (email) await userEvent.type(screen.getByLabelText("Email"), email);
  if (password) await userEvent.type(screen.getByLabelText("Пароль"), password);
}
const continueButton = () => screen.getByRole("button", { name: "Продолжить" });

describe("address and password", () => {
  it("the welcome back link leaves for the main layout", async () => {
    renderWithProviders(<Probe />);
    await flush();
    act(() => goOnboarding());
    await userEvent.click(screen.getByRole("button", { name: "← Вернуться" }));
    expect(route).toBe("main");
  });

  test.each<[string, string, boolean]>([
    ["anna@example.com", "pw", true],
    ["anna@localhost", "pw", false],
    ["anna smith@example.com", "pw", false],
    ["anna@example.com", "", false],
  ])("%j with password %j: continue enabled %s", async (email, password, enabled) => {
    await toAuto(email, password);
    expect((continueButton() as HTMLButtonElement).disabled).toBe(!enabled);
  });

  it("the manual link proposes mail. and the domain as typed for both servers", async () => {
    await toAuto("Anna@Example.COM");
    await userEvent.click(screen.getByRole("button", { name: "Настроить вручную" }));
    const hosts = screen.getAllByLabelText("Хост") as HTMLInputElement[];
    expect(hosts.map((h) => h.value)).toEqual(["mail.Example.COM", "mail.Example.COM"]);
    expect(document.activeElement).toBe(hosts[0]);
  });

  it("the manual step reached without an address asks for one and checks nothing until it is valid", async () => {
    await toAuto("", "");
    await userEvent.click(screen.getByRole("button", { name: "Настроить вручную" }));
    const email = screen.getByLabelText("Email") as HTMLInputElement;
    const check = screen.getByRole("button", { name: "Проверить и войти" }) as HTMLButtonElement;
    expect(email.value).toBe("");
    expect(document.activeElement).toBe(email);
    expect(check.disabled).toBe(true);
    await userEvent.type(email, "anna@localhost{Enter}");
    expect(screen.getByText("Введите адрес вида anna@example.com")).toBeTruthy();
    expect(check.disabled).toBe(true);
    expect(engine.count("verify_account")).toBe(0);
    await userEvent.clear(email);
    await userEvent.type(email, " anna@example.com ");
    await userEvent.type(screen.getByLabelText("Пароль"), "pw");
    await userEvent.click(check);
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Готово" }));
    await flush();
    for (const name of ["verify_account", "add_account"]) expect(engine.callsOf(name)[0]!.input).toMatchObject({ email: "anna@example.com" });
  });

  it("the manual step shows the address typed first", async () => {
    await toAuto("anna@example.com");
    await userEvent.click(screen.getByRole("button", { name: "Настроить вручную" }));
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("anna@example.com");
  });

  it("a discovered configuration fills the servers the check then tests", async () => {
    engine.reply("autodiscover", { imap_host: "imap.example.com", imap_port: 993, imap_security: "tls", smtp_host: "smtp.example.com", smtp_port: 465, smtp_security: "tls", login: "ignored" });
    await toAuto();
    await userEvent.click(continueButton());
    await flush();
    const sent = engine.callsOf("verify_account")[0]!.input as Record<string, unknown>;
    expect(sent).toMatchObject({ email: "anna@example.com", password: "pw", imap_host: "imap.example.com", smtp_port: 465, smtp_security: "tls", login: null, pinned_cert_sha256: null });
  });
});

describe("connection check", () => {
  test.each<[string, () => void, string]>([
    ["success", () => engine.reply("verify_account", ok), "Готово"],
    ["a refusal with its text", () => engine.reply("verify_account", { ok: false, capabilities: [], error: "LOGIN failed", server_cert_sha256: null }), "LOGIN failed"],
    ["a refusal without text", () => engine.reply("verify_account", { ok: false, capabilities: [], error: null, server_cert_sha256: null }), "Не удалось подключиться."],
    ["a failing command", () => engine.fail("verify_account", "engine gone"), "Не удалось подключиться."],
    ["a self-signed certificate", () => engine.reply("verify_account", { ok: false, capabilities: [], error: "self-signed", server_cert_sha256: FP }), "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF"],
  ])("%s shows %j", async (_name, script, text) => {
    script();
    await toAuto();
    await userEvent.click(continueButton());
    await flush();
    expect(screen.getByText(text)).toBeTruthy();
    expect(engine.count("add_account")).toBe(0);
  });

  it("empty and lettered ports are tested and added as 993 and 587", async () => {
    await toAuto();
    await userEvent.click(screen.getByRole("button", { name: "Настроить вручную" }));
    const ports = screen.getAllByLabelText("Порт") as HTMLInputElement[];
    await userEvent.clear(ports[0]!);
    await userEvent.clear(ports[1]!);
    await userEvent.type(ports[1]!, "abc");
    await userEvent.click(screen.getByRole("button", { name: "Проверить и войти" }));
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Готово" }));
    await flush();
    for (const name of ["verify_account", "add_account"]) {
      expect(engine.callsOf(name)[0]!.input).toMatchObject({ imap_port: 993, smtp_port: 587, imap_host: "mail.example.com" });
    }
  });

  it("trusting the certificate adds the account with the fingerprint as the engine gave it; cancel keeps the form", async () => {
    engine.reply("verify_account", { ok: false, capabilities: [], error: null, server_cert_sha256: FP });
    await toAuto();
    await userEvent.click(continueButton());
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Самоподписанный сертификат");
    await userEvent.click(screen.getByRole("button", { name: "Отмена" }));
    expect((screen.getAllByLabelText("Пароль")[0] as HTMLInputElement).value).toBe("pw");
    await userEvent.click(screen.getByRole("button", { name: "Проверить и войти" }));
    await flush();
    expect(engine.count("add_account")).toBe(0);
    await userEvent.click(screen.getByRole("button", { name: "Доверять и добавить" }));
    await flush();
    expect(engine.callsOf("add_account")[0]!.input).toMatchObject({ pinned_cert_sha256: FP, password: "pw" });
    expect(screen.getByText("Как вас подписывать")).toBeTruthy();
  });

  test.each<[string, () => void, string]>([
    ["an engine text", () => engine.fail("add_account", "database error: full"), "database error: full"],
    ["a blank text", () => engine.fail("add_account", "  "), "Не удалось сохранить аккаунт."],
    ["a broken channel", () => engine.breakChannel("add_account", "channel broke"), "channel broke"],
  ])("an add failing with %s shows %j and retry checks again", async (_n, script, text) => {
    script();
    await toAuto();
    await userEvent.click(continueButton());
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Готово" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain(text);
    await userEvent.click(screen.getByRole("button", { name: "Повторить" }));
    await flush();
    expect(engine.count("verify_account")).toBe(2);
  });
});

describe("after adding", () => {
  async function added(accounts: unknown[]) {
    engine.reply("list_accounts", accounts);
    await toAuto(" anna@example.com ");
    await userEvent.click(continueButton());
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Готово" }));
    await flush();
  }

  it("a second account saves the name and signature, then ends", async () => {
    await added([wireAccount("a1")]);
    const name = screen.getByLabelText("Имя отправителя") as HTMLInputElement;
    expect(name.value).toBe("anna");
    expect(document.activeElement).toBe(name);
    await userEvent.clear(name);
    await userEvent.type(name, "  Анна ");
    await userEvent.type(screen.getByLabelText("Подпись"), "-- Анна");
    await userEvent.click(screen.getByRole("button", { name: "Далее" }));
    await flush();
    expect(engine.callsOf("update_account")[0]).toEqual({
      accountId: "a9",
      input: { display_name: "Анна", imap_host: "", imap_port: 993, imap_security: "tls", smtp_host: "", smtp_port: 587, smtp_security: "start_tls", login: null, self_aliases: [], password: null, label: null },
    });
    expect(engine.callsOf("set_signature")[0]).toEqual({ accountId: "a9", signature: "-- Анна" });
    expect(route).toBe("main");
  });

  it("the first account goes through appearance and behaviour, writing the whole record", async () => {
    await added([]);
    engine.fail("update_account", "database error: locked");
    await userEvent.click(screen.getByRole("button", { name: "Далее" }));
    await flush();
    expect(document.querySelector(".toast-text")?.textContent).toBe("Не удалось сохранить имя и подпись — задайте их в настройках");
    expect(engine.count("set_signature")).toBe(0);
    await userEvent.click(screen.getByRole("button", { name: "Тёмная" }));
    await flush();
    expect(engine.callsOf("update_settings").at(-1)).toEqual({ settings: { ...SETTINGS, theme: "dark" } });
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    await userEvent.click(screen.getByRole("button", { name: "Далее" }));
    await flush();
    engine.reply("account_status", { configured: false, linked: false, email: null, subscription: null, lastSyncAt: null });
    await userEvent.click(screen.getByRole("button", { name: "30 сек" }));
    await userEvent.click(screen.getByRole("button", { name: "Всё" }));
    await userEvent.click(screen.getByRole("button", { name: "Готово" }));
    await flush();
    expect(engine.callsOf("update_settings").at(-1)).toEqual({ settings: { ...SETTINGS, sendDelaySecs: 30, syncIntervalMin: 5, syncMonths: 0 } });
    expect(route).toBe("main");
  });

  test.each<[string, () => void, boolean]>([
    ["configured, not linked", () => engine.reply("account_status", { configured: true, linked: false, email: null, subscription: null, lastSyncAt: null }), true],
    ["already linked", () => engine.reply("account_status", { configured: true, linked: true, email: "me@example.com", subscription: null, lastSyncAt: null }), false],
    ["a failing status", () => engine.fail("account_status", "account: сеть"), false],
  ])("the cloud step with %s offers the form: %s", async (_n, script, offered) => {
    await added([]);
    script();
    await userEvent.click(screen.getByRole("button", { name: "Пропустить" }));
    await userEvent.click(screen.getByRole("button", { name: "Пропустить" }));
    await userEvent.click(screen.getByRole("button", { name: "Пропустить" }));
    await flush();
    expect(!!screen.queryByText("Синхронизация настроек")).toBe(offered);
    expect(route).toBe(offered ? "onboarding" : "main");
    if (offered) {
      await act(async () => screen.getByRole("button", { name: "Пропустить" }).click());
      expect(route).toBe("main");
    }
  });
});
