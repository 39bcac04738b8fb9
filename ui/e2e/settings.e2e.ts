// The settings overlay on a seeded Dovecot account: the look, the language
// and a signature kept across a restart, the cache's size and clearing,
// what a build without an update server or feedback address shows, and
// Escape closing it from the account editor while letters typed over it
// move no mail.
import { By, Key } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { accountInput, clickSteady, launch, newHome, removeHome, seedAccount, startPeers, waitFor, type App, type Home, type Peers } from "./harness";
import { syncPass } from "./mail";
import { button, choose, closeOverlay, fill, goSection, invoke, mainScreen, openSettings, pressed, text, texts, toast } from "./settings";

let peers: Peers;
let home: Home;
let app: App;
let accountId: string;

interface SettingsRecord {
  theme: string;
  density: string;
  accent: string;
  readingSize: string;
}

beforeAll(async () => {
  peers = await startPeers();
  home = newHome();
  accountId = await seedAccount(home, accountInput(peers.info));
  app = await launch(home);
  await mainScreen(app.driver);
}, 150000);

afterAll(async () => {
  await app?.stop();
  await peers?.stop();
  if (home) removeHome(home);
});

/** The look the root element carries: what every screen's styles read. */
const look = (driver: App["driver"]) =>
  driver.executeScript<Record<string, string | null>>(
    `const r = document.documentElement;
     return { theme: r.dataset.theme, density: r.dataset.density, accent: r.dataset.accent, lang: r.getAttribute('lang') };`,
  );

describe("settings", () => {
  it("keeps the look, the language and a signature across a restart", async () => {
    let { driver } = app;
    const g = (k: string, lang: "ru" | "en" = "ru") => text(`settings.appearance.${k}`, {}, lang);
    await openSettings(driver, "appearance");
    // Each choice applies at once, before its write is answered.
    await choose(driver, g("theme"), g("themeDark"));
    await choose(driver, g("density"), g("densityCompact"));
    await choose(driver, g("colorTheme"), g("accents.teal"));
    expect(await look(driver)).toMatchObject({ theme: "dark", density: "compact", accent: "teal" });
    // The record is written whole: the untouched field keeps its default.
    const stored = await waitFor("the choices in the stored settings", async () => {
      const s = await invoke<SettingsRecord>(driver, "get_settings");
      return s.theme === "dark" && s.density === "compact" && s.accent === "teal" ? s : null;
    });
    expect(stored.readingSize).toBe("m");

    // A signature of two lines is stored when the field loses focus.
    const signature = "Алиса Иванова\nОтдел продаж, example.org";
    await goSection(driver, "compose");
    const area = await driver.findElement(By.css(`textarea[aria-label="${text("settings.compose.signature")}"]`));
    await fill(area, signature);
    await (await button(driver, text("settings.sections.compose"), "//nav[contains(@class,'settings-nav')]")).click();
    await waitFor("the signature in the account list", async () => {
      const accounts = await invoke<Array<{ id: string; signature: string | null }>>(driver, "list_accounts");
      return accounts.find((a) => a.id === accountId)?.signature === signature;
    });

    // The language is the interface's own: the texts change in place.
    await goSection(driver, "appearance");
    await choose(driver, text("settings.language.label"), text("settings.language.en"));
    await waitFor("the settings in English", async () => (await texts(driver, ".settings-nav button")).includes(text("settings.sections.appearance", {}, "en")));
    expect((await look(driver)).lang).toBe("en");
    await closeOverlay(driver);

    await app.stop();
    app = await launch(home);
    driver = app.driver;
    await mainScreen(driver);
    // The look is back before any settings screen opens.
    await waitFor("the stored look on the root", async () => {
      const l = await look(driver);
      return l.theme === "dark" && l.density === "compact" && l.accent === "teal" ? l : null;
    });
    expect((await look(driver)).lang).toBe("en");
    await openSettings(driver, "appearance", "en");
    expect(await pressed(driver, g("theme", "en"))).toEqual([g("themeDark", "en")]);
    expect(await pressed(driver, g("density", "en"))).toEqual([g("densityCompact", "en")]);
    expect(await pressed(driver, g("colorTheme", "en"))).toEqual([g("accents.teal", "en")]);
    expect(await pressed(driver, text("settings.language.label", {}, "en"))).toEqual([text("settings.language.en", {}, "en")]);
    await goSection(driver, "compose", "en");
    const shown = await waitFor("the stored signature in its field", async () => {
      const v = await driver.executeScript<string | null>("return document.querySelector('.settings-content textarea')?.value ?? null");
      return v ? v : null;
    });
    expect(shown).toBe(signature);

    // Back to Russian for the cases after this one.
    await goSection(driver, "appearance", "en");
    await choose(driver, text("settings.language.label", {}, "en"), text("settings.language.ru", {}, "en"));
    await waitFor("the settings in Russian", async () => (await look(driver)).lang === "ru");
    await closeOverlay(driver);
  }, 240000);

  it("shows the cache's size and clears it after confirming", async () => {
    const { driver } = app;
    // An opened message keeps its body in the cache.
    const row = await waitFor("a conversation row", async () => (await driver.findElements(By.css(".conv-row")))[0] ?? null, 90000);
    await clickSteady(driver, row, "the row");
    await waitFor("the message frame", async () => (await driver.findElements(By.css("iframe.message-frame"))).length > 0, 30000);
    await waitFor("a cached body", async () => Number(await invoke<number>(driver, "cache_size")) > 0, 30000);
    // Bodies fetched ahead may still arrive: the size is read once it holds.
    let last = -1;
    const bytes = await waitFor(
      "the cache's size holding still",
      async () => {
        const now = Number(await invoke<number>(driver, "cache_size"));
        const still = now === last;
        last = now;
        if (!still) await new Promise((r) => setTimeout(r, 1000));
        return still ? now : null;
      },
      60000,
    );

    await openSettings(driver, "privacy");
    const line = await waitFor("the cache line", async () => (await texts(driver, ".cache-line"))[0] ?? null);
    const units = ["units.b", "units.kb", "units.mb"].map((k) => text(k));
    const m = new RegExp(`^${text("settings.privacy.cacheSize", { size: "(.+) (\\S+)" })}$`).exec(line);
    expect(m, line).not.toBeNull();
    const shownNumber = Number(m![1]!.replace(/[\s\u00a0\u202f]/g, "").replace(",", "."));
    const scale = 1024 ** units.indexOf(m![2]!);
    expect(units, line).toContain(m![2]);
    // One decimal of the unit it is shown in.
    expect(Math.abs(shownNumber * scale - bytes)).toBeLessThanOrEqual(0.05 * scale + 1);

    // Nothing is cleared until the inline confirmation says so.
    await (await button(driver, text("settings.privacy.clearCache"), "//div[contains(@class,'settings-content')]")).click();
    await waitFor("the confirmation", async () => (await texts(driver, ".confirm-row span")).includes(text("settings.privacy.clearCacheConfirm")));
    expect(Number(await invoke<number>(driver, "cache_size"))).toBe(bytes);
    await (await button(driver, text("settings.privacy.clearCache"), "//div[contains(@class,'confirm-row')]")).click();
    await toast(driver, text("settings.privacy.clearCacheDone"));
    await waitFor("the empty cache line", async () => (await texts(driver, ".cache-line"))[0] === text("settings.privacy.cacheSizeEmpty"));
    expect(Number(await invoke<number>(driver, "cache_size"))).toBe(0);
    await closeOverlay(driver);
  }, 180000);

  it("says so when the update check or the feedback cannot reach a server", async () => {
    const { driver } = app;
    await openSettings(driver, "about");
    await (await button(driver, text("settings.about.checkNow"))).click();
    await toast(driver, text("settings.about.checkFailed"));
    // The button is usable again once the check ended.
    await button(driver, text("settings.about.checkNow"));
    await closeOverlay(driver);

    await (await driver.findElement(By.css(".status-feedback"))).click();
    const area = await waitFor("the feedback text", async () => (await driver.findElements(By.css("#fb-text")))[0] ?? null);
    await fill(area, "Хочу тёмную тему для печати");
    await (await button(driver, "Отправить", "//footer[contains(@class,'modal-footer')]")).click();
    await waitFor("the not-configured view", async () => (await texts(driver, ".fb-result-title"))[0] === text("feedback.notConfiguredTitle"));
    expect(await texts(driver, ".fb-result-text")).toEqual([text("feedback.notConfiguredText")]);
    // Nothing to retry: only closing is offered.
    expect(await texts(driver, ".fb-result-actions button")).toEqual([text("common.close")]);
    await (await button(driver, text("common.close"), "//div[contains(@class,'fb-result-actions')]")).click();
    await waitFor("the overlay closed", async () => (await driver.findElements(By.css(".modal"))).length === 0);
  }, 120000);

  it("closes on Escape from the account editor, and letters typed over it move no mail", async () => {
    const { driver } = app;
    // A chosen conversation: the list's "e" would archive it, "s" flag it.
    const row = await waitFor("a conversation row", async () => (await driver.findElements(By.css(".conv-row")))[0] ?? null, 90000);
    await clickSteady(driver, row, "the row");
    await waitFor("the row chosen", async () => (await driver.findElements(By.css(".conv-row-selected"))).length > 0);
    // INBOX's messages, its flagged and its unread ones, on the server.
    const inbox = async () => {
      const search = async (what: string) => (await peers.request<{ out: string }>({ op: "doveadm", args: ["search", "-u", peers.info.users[0]!.login, "mailbox", "INBOX", what] })).out;
      return { all: await search("all"), flagged: await search("flagged"), unseen: await search("unseen") };
    };
    // Opening it marks it read: the server settles first (two passes alike).
    let last = "";
    const before = await waitFor(
      "the server holding still after the opening",
      async () => {
        await syncPass(driver);
        const now = await inbox();
        const still = JSON.stringify(now) === last;
        last = JSON.stringify(now);
        return still ? now : null;
      },
      90000,
    );

    await openSettings(driver, "accounts");
    // The editor takes the place of the button that had the focus.
    await (await button(driver, text("settings.account.edit"), "//div[contains(@class,'settings-content')]")).click();
    await waitFor("the account editor", async () => (await driver.findElements(By.css(".account-editor"))).length > 0);
    await driver.actions({ async: true }).sendKeys("eeusr#").perform();
    expect(await driver.findElements(By.css(".account-editor"))).toHaveLength(1);
    await driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
    await waitFor("the overlay closed by Escape", async () => (await driver.findElements(By.css(".modal"))).length === 0, 10000);

    // Nothing was queued, so a full pass leaves the server as it was.
    await syncPass(driver);
    expect(await inbox()).toEqual(before);
    expect(await driver.findElements(By.css(".conv-row-selected"))).toHaveLength(1);
  }, 180000);
});
