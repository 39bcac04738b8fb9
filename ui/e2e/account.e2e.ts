// A Dovecot account added before the window starts: the rail's folder tree
// and unread counts as the first sync left them, "Sync now" bringing in
// mail delivered while the window runs, and a message opened in its frame.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { By, type WebDriver, type WebElement } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  accountInput,
  clickSteady,
  launch,
  message,
  newHome,
  removeHome,
  seedAccount,
  startPeers,
  until,
  waitFor,
  type App,
  type Home,
  type Peers,
} from "./harness";

const HASH = readFileSync(process.env.OSTRAKON_FRAME_HASH_FILE ?? resolve(import.meta.dirname, "../frame-script.sha256"), "utf8").trim();

let peers: Peers;
let home: Home;
let app: App;
let accountId: string;

// Forty lines: a frame that reports its height grows well past its start.
const LONG_SUBJECT = "Длинное письмо";
const LONG_BODY = Array.from({ length: 40 }, (_, i) => `${LONG_SUBJECT}, строка ${i + 1}`).join("\r\n");

beforeAll(async () => {
  peers = await startPeers();
  await peers.deliver("INBOX", message({ subject: LONG_SUBJECT, body: LONG_BODY }), { seen: true });
  home = newHome();
  accountId = await seedAccount(home, accountInput(peers.info));
  app = await launch(home);
  await until(app.driver, "return document.querySelector('.status-bar') !== null", 30000);
}, 150000);

afterAll(async () => {
  await app?.stop();
  await peers?.stop();
  if (home) removeHome(home);
});

const folderItem = (key: string) => `.rail-account li.rail-folder[data-key="${key}"]`;

/** The unread pill of a folder's row (its own row, not its children's), or "" without one. */
async function pill(driver: WebDriver, key: string): Promise<string> {
  return driver.executeScript<string>(
    `const li = document.querySelector(arguments[0]);
     if (!li) return null;
     const pill = li.querySelector(':scope > .rail-folder-row .count-pill');
     return pill ? pill.textContent : "";`,
    folderItem(key),
  );
}

/** A folder row's own label (the rail may be too narrow to show all of it). */
const label = (driver: WebDriver, key: string) =>
  driver.executeScript<string>(
    "return document.querySelector(arguments[0])?.textContent ?? null",
    `${folderItem(key)} > .rail-folder-row .rail-label`,
  );

async function expand(driver: WebDriver, key: string): Promise<void> {
  const button: WebElement = await driver.findElement(By.css(`${folderItem(key)} > .rail-folder-row .rail-expand`));
  if ((await button.getAttribute("aria-expanded")) !== "true") await button.click();
  await until(driver, `return document.querySelector(${JSON.stringify(`${folderItem(key)} > ul.rail-folders`)}) !== null`);
}

/** Conversation rows' texts in the list. */
const rowTexts = (driver: WebDriver) =>
  driver.executeScript<string[]>("return [...document.querySelectorAll('.conv-row')].map(r => r.textContent)");

describe("a seeded Dovecot account", () => {
  it("shows its folders as a tree with the server's unread counts", async () => {
    const { driver } = app;
    // The first sync ends with the counts in place; the account's section
    // is there as soon as the list is read.
    await until(driver, `return document.querySelector('.rail-account[data-account="${accountId}"]') !== null`, 30000);
    const unread = await waitFor(
      "the first sync's unread counts",
      async () => {
        const seen = { INBOX: await pill(driver, "INBOX"), Work: await pill(driver, "Work"), Archive: await pill(driver, "Archive") };
        return seen.INBOX === "2" && seen.Work === "2" && seen.Archive === "1" ? seen : null;
      },
      90000,
    );
    expect(unread).toEqual({ INBOX: "2", Work: "2", Archive: "1" });
    // Special-use folders under their own names, the rest as the server calls them.
    const labels = await driver.executeScript<string[]>(
      `return [...document.querySelectorAll('.rail-account > ul.rail-folders > li.rail-folder')].map(li => li.dataset.key + "=" + li.querySelector('.rail-label').textContent)`,
    );
    expect(labels).toEqual(expect.arrayContaining(["INBOX=Входящие", "Sent=Отправленные", "Work=Work", "Old=Old"]));
    expect(labels.some((l) => l.startsWith("Work/") || l.startsWith("Old/")), labels.join(", ")).toBe(false);

    // A closed parent sums its children; opened, each row has its own.
    await expand(driver, "Work");
    expect(await pill(driver, "Work")).toBe("");
    expect(await pill(driver, "Work/2024")).toBe("2");
    await expand(driver, "Work/2024");
    expect(await pill(driver, "Work/2024")).toBe("");
    expect(await pill(driver, "Work/2024/Q1")).toBe("2");
    expect(await label(driver, "Work/2024/Q1")).toBe("Q1");
    // Old/2023 holds only read mail: no pill at either level.
    expect(await pill(driver, "Old")).toBe("");
    await expand(driver, "Old");
    expect(await pill(driver, "Old/2023")).toBe("");
    expect(await label(driver, "Old/2023")).toBe("2023");
  }, 150000);

  it("brings in mail delivered meanwhile on Sync now", async () => {
    const { driver } = app;
    // Into a folder the account does not idle on, so nothing but the
    // manual sync can fetch it before the next interval.
    const subject = `Поздняя новость ${Date.now()}`;
    await peers.deliver("Work/2024/Q1", message({ subject, from: "Late Sender <late@example.org>" }));
    expect((await rowTexts(driver)).some((t) => t.includes(subject))).toBe(false);
    await driver.findElement(By.css(`.rail-account[data-account="${accountId}"] .rail-sync`)).click();
    await waitFor("the delivered message in the list", async () => (await rowTexts(driver)).some((t) => t.includes(subject)), 60000);
    await waitFor("Work/2024/Q1 counting the new message", async () => (await pill(driver, "Work/2024/Q1")) === "3", 30000);
  }, 120000);

  it("opens a message in a frame admitted by the build's hash", async () => {
    const { driver } = app;
    const row = await waitFor("the long message's row", async () => {
      const rows = await driver.findElements(By.css(".conv-row"));
      for (const r of rows) if ((await r.getText()).includes(LONG_SUBJECT)) return r;
      return null;
    });
    await clickSteady(driver, row, "the long message's row");
    const frame = await waitFor("the message frame", async () => (await driver.findElements(By.css("iframe.message-frame")))[0] ?? null, 30000);
    const srcdoc = await frame.getAttribute("srcdoc");
    expect(srcdoc).toContain(`'sha256-${HASH}'`);
    expect(srcdoc).toContain("строка 40");
    // The frame's script ran under that policy: it reported the body's
    // height, far above the frame's starting one.
    await waitFor(
      "the frame reporting its height",
      async () => (await driver.executeScript<number>("return arguments[0].getBoundingClientRect().height", frame)) > 400,
      20000,
    );
  }, 90000);
});
