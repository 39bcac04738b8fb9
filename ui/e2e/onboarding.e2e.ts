// The first start against a real Dovecot: the wizard, Dovecot's self-signed
// certificate shown and trusted, the identity, appearance and behaviour
// steps, the cloud step passing by (no account server in the test build),
// then the mailbox's conversations in the list.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { By, Key, type WebDriver, type WebElement } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, newHome, removeHome, startPeers, until, waitFor, type App, type Home, type Peers } from "./harness";

const ru = JSON.parse(readFileSync(resolve(import.meta.dirname, "../src/i18n/ru.json"), "utf8")) as {
  common: Record<string, string>;
  onboarding: Record<string, Record<string, string>>;
};

let peers: Peers;
let home: Home;
let app: App;

beforeAll(async () => {
  peers = await startPeers();
  home = newHome();
  app = await launch(home);
  await until(app.driver, "return document.querySelector('[data-screen=onboarding]') !== null", 30000);
}, 150000);

afterAll(async () => {
  await app?.stop();
  await peers?.stop();
  if (home) removeHome(home);
});

const xpathText = (text: string) => (text.includes('"') ? `'${text}'` : `"${text}"`);

/** The one visible button with exactly this text, once it is there and enabled. */
async function button(driver: WebDriver, text: string, timeoutMs = 20000): Promise<WebElement> {
  return waitFor(
    `the button "${text}"`,
    async () => {
      for (const b of await driver.findElements(By.xpath(`//button[normalize-space()=${xpathText(text)}]`))) {
        if ((await b.isDisplayed()) && (await b.isEnabled())) return b;
      }
      return null;
    },
    timeoutMs,
  );
}

/** The input or select a field's label names, inside `scope` (an XPath) when given. */
async function field(driver: WebDriver, label: string, scope = ""): Promise<WebElement> {
  return waitFor(`the field "${label}"`, async () => {
    const found = await driver.findElements(
      By.xpath(`${scope}//label[normalize-space()=${xpathText(label)}]/following-sibling::div[contains(@class,'field-box')]/*[self::input or self::select]`),
    );
    return found[0] ?? null;
  });
}

/** Replaces a field's text as typing would (a controlled input sees each key). */
async function fill(el: WebElement, text: string): Promise<void> {
  await el.click();
  await el.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  if (text) await el.sendKeys(text);
  const now = await el.getAttribute("value");
  if (now !== text) throw new Error(`field holds ${JSON.stringify(now)}, not ${JSON.stringify(text)}`);
}

async function onStep(driver: WebDriver, title: string): Promise<void> {
  await waitFor(`the step "${title}"`, async () =>
    (await driver.findElements(By.xpath(`//h1[contains(@class,'ob-title') and normalize-space()=${xpathText(title)}]`))).length > 0,
  );
}

describe("onboarding against Dovecot", () => {
  it("adds the account through the certificate check and lists its mail", async () => {
    const { driver } = app;
    const { info } = peers;
    const user = info.users[0]!;
    const ob = ru.onboarding;

    await (await button(driver, ob.welcome!.addMailbox!)).click();
    await fill(await field(driver, ob.auto!.email!), user.address);
    await fill(await field(driver, ob.auto!.password!), user.password);
    await (await button(driver, ob.auto!.manual!)).click();

    await onStep(driver, ob.manual!.serverSettings!);
    const imap = `//fieldset[@aria-label=${xpathText(ob.manual!.imapSection!)}]`;
    const smtp = `//fieldset[@aria-label=${xpathText(ob.manual!.smtpSection!)}]`;
    // The hosts start as "mail." and the address's domain.
    // The two server groups line up with the fields below them: no frame of their own, no wider than the form.
    // Their fields stay inside too: a grid column sized by an input's own width pushed the encryption past the edge.
    const groups = await driver.executeScript<Array<{ border: string; left: number; right: number; widest: number; formLeft: number; formRight: number }>>(
      `return [...document.querySelectorAll("fieldset.ob-form")].map((f) => {
         const r = f.getBoundingClientRect(), form = f.closest("form").getBoundingClientRect();
         const widest = Math.max(...[...f.querySelectorAll("*")].map((el) => Math.round(el.getBoundingClientRect().right)));
         return { border: getComputedStyle(f).borderTopWidth, left: r.left, right: r.right, widest, formLeft: form.left, formRight: form.right };
       })`,
    );
    expect(groups).toHaveLength(2);
    for (const g of groups) {
      expect([g.border, g.left, g.right]).toEqual(["0px", g.formLeft, g.formRight]);
      expect(g.widest).toBeLessThanOrEqual(Math.round(g.formRight));
    }
    expect(await (await field(driver, ob.manual!.host!, imap)).getAttribute("value")).toBe("mail.example.org");
    await fill(await field(driver, ob.manual!.host!, imap), info.host);
    await fill(await field(driver, ob.manual!.port!, imap), String(info.imap.tls));
    expect(await (await field(driver, ob.manual!.encryption!, imap)).getAttribute("value")).toBe("ssl");
    await fill(await field(driver, ob.manual!.host!, smtp), info.host);
    await fill(await field(driver, ob.manual!.port!, smtp), String(user.smtp.starttls));
    expect(await (await field(driver, ob.manual!.encryption!, smtp)).getAttribute("value")).toBe("starttls");
    await fill(await field(driver, ob.manual!.senderName!), "Алиса");
    await fill(await field(driver, ob.manual!.login!), user.login);
    // The password typed on the first step is still there.
    expect(await (await field(driver, ob.manual!.password!)).getAttribute("value")).toBe(user.password);
    await (await button(driver, ob.manual!.checkAndSignIn!)).click();

    // 127.0.0.1 presents the self-signed certificate: its fingerprint is
    // shown for comparing before anything is stored.
    const box = await waitFor("the certificate confirmation", async () => (await driver.findElements(By.css(".ob-fingerprint")))[0] ?? null, 60000);
    const expected = info.fingerprint.match(/../g)!.map((p) => p.toUpperCase()).join(":");
    expect(await box.getText()).toBe(expected);
    expect(await driver.executeScript("return window.__ostrakon.invoke('list_accounts', {})")).toEqual([]);
    await (await button(driver, "Доверять и добавить")).click();

    await onStep(driver, ob.identity!.title!);
    const name = await field(driver, ob.identity!.nameLabel!);
    expect(await name.getAttribute("value")).toBe("Алиса");
    await (await button(driver, ru.common.next!)).click();
    await onStep(driver, ob.appearance!.title!);
    await (await button(driver, ru.common.next!)).click();
    await onStep(driver, ob.behavior!.title!);
    await (await button(driver, ru.common.done!)).click();

    // No account server: the cloud step finishes by itself into the mailbox.
    await until(driver, "return document.querySelector('[data-screen=ConversationList]') !== null", 30000);
    const accounts = await driver.executeScript<Array<Record<string, unknown>>>("return window.__ostrakon.invoke('list_accounts', {})");
    expect(accounts).toHaveLength(1);
    const inbox = info.corpus["INBOX"]!;
    const rows = await waitFor(
      "the inbox's conversations in the list",
      async () => {
        const texts = await driver.executeScript<string[]>("return [...document.querySelectorAll('.conv-row')].map(r => r.textContent)");
        return inbox.every((s) => texts.some((t) => t.includes(s))) ? texts : null;
      },
      90000,
    );
    expect(rows.length).toBeGreaterThanOrEqual(inbox.length);
  }, 240000);
});
