// A list longer than the ranges the window loads it by, in the real window
// against the real servers: a scroll to its end shows its last (oldest)
// conversation, and ticking every row then Archive moves every conversation
// of the folder, those never loaded into the page included, as Dovecot sees
// it after the replay.
import { By, type WebDriver, type WebElement } from "selenium-webdriver";
import { afterAll, beforeAll, expect, it } from "vitest";
import { accountInput, launch, newHome, removeHome, seedAccount, startPeers, waitFor, type App, type Home, type Peers } from "./harness";
import { corpus, mail, row, ru, syncedWait } from "./mail";

let peers: Peers;
let home: Home;
let app: App;

// Several of the ranges the page asks for (200 rows each): the top and the
// end are loaded by the scroll, the range between them never is, and the
// whole list's selection still takes it.
const CONVERSATIONS = 700;
const sender = (i: number) => `Sender ${String(i).padStart(3, "0")}`;

beforeAll(async () => {
  peers = await startPeers();
  home = newHome();
  // One correspondent each, a minute apart, older than the fixture's own
  // mail: Sender 000 is the oldest, the last row.
  const start = Date.UTC(2001, 0, 1);
  const files: Record<string, Buffer> = {};
  for (let i = 0; i < CONVERSATIONS; i++) {
    files[`${String(i).padStart(3, "0")}.eml`] = mail({
      subject: `Letter ${i}`,
      from: `${sender(i)} <sender${i}@example.net>`,
      date: new Date(start + i * 60_000),
      messageId: `<long-list-${i}@e2e.example>`,
      parts: [{ type: "text/plain; charset=utf-8", body: `Письмо ${i}.` }],
    });
  }
  // Delivered at once: the list orders them by their dates, not by arrival.
  await peers.request({ op: "bulk", mailbox: "INBOX", dir: corpus(home, "long-list", files) }, 120000);
  await seedAccount(home, accountInput(peers.info));
  app = await launch(home);
  await row(app.driver, sender(CONVERSATIONS - 1), 120000);
}, 300000);

afterAll(async () => {
  await app?.stop();
  await peers?.stop();
  if (home) removeHome(home);
});

const listLength = (driver: WebDriver) =>
  driver.executeScript<string | null>("return document.querySelector('.list-scroll [aria-setsize]')?.getAttribute('aria-setsize') ?? null");

const count = async (mailbox: string) => {
  const { out } = await peers.request<{ out: string }>({ op: "doveadm", args: ["search", "-u", peers.info.users[0]!.login, "mailbox", mailbox, "all"] });
  return out.split("\n").filter((l) => l.trim() !== "").length;
};

/** Opens the inbox once every conversation is listed; answers how many it lists (the fixture's own mail too). */
async function openInbox(driver: WebDriver): Promise<number> {
  const inbox = await waitFor("the rail's inbox", () =>
    driver.executeScript<WebElement | null>(
      "return [...document.querySelectorAll('.rail .rail-item')].find(b => b.querySelector('.rail-label')?.textContent.trim() === arguments[0]) ?? null",
      ru("folders.inbox"),
    ),
  );
  await inbox.click();
  let seen: string | null = null;
  await syncedWait(
    driver,
    "the inbox's whole length",
    async () => {
      const now = await listLength(driver);
      if (now !== seen) console.log(`long list: the inbox lists ${now ?? "nothing"}`);
      seen = now;
      return Number(now) >= CONVERSATIONS ? Number(now) : null;
    },
    180000,
  );
  return Number(seen);
}

it("scrolls to the last conversation, and select-all with Archive moves every conversation of the folder", async () => {
  const { driver } = app;
  const listed = await openInbox(driver);
  const [inboxBefore, archiveBefore] = [await count("INBOX"), await count("Archive")];
  // Down to the end as a wheel or the scroll bar takes it, until the oldest shows.
  await waitFor(
    "the last conversation at the list's end",
    async () => {
      await driver.executeScript("const l = document.querySelector('.list-scroll'); l.scrollTop = l.scrollHeight;");
      const last = await driver.findElements(By.css(`.list-scroll [aria-posinset="${listed}"] .conv-row`));
      return last.length > 0 && (await last[0]!.getText()).includes(sender(0)) ? last[0] : null;
    },
    60000,
  );
  await driver.executeScript("document.querySelector('.list-scroll').scrollTop = 0;");
  const first = await row(driver, sender(CONVERSATIONS - 1));
  await driver.actions().move({ origin: first }).perform();
  await (await first.findElement(By.css(".conv-check"))).click();
  const bar = await waitFor("the selection bar", async () => (await driver.findElements(By.css(".bulk-bar")))[0] ?? null, 10000);
  expect(await bar.getText()).toContain(ru("conversationList.bulk.selected", { n: 1 }));
  await (await bar.findElement(By.css("input[type=checkbox]"))).click();
  await waitFor("every conversation ticked", async () => (await bar.getText()).includes(ru("conversationList.bulk.selected", { n: listed })), 10000);
  const archive = await waitFor("the bar's Archive", async () => {
    for (const b of await bar.findElements(By.css("button"))) if ((await b.getText()).trim() === ru("common.archive")) return b;
    return null;
  });
  await archive.click();
  await waitFor("the bar gone", async () => (await driver.findElements(By.css(".bulk-bar"))).length === 0, 30000);
  // After the undo hold the moves reach the server: the inbox empties into the archive.
  await syncedWait(driver, "every message in the archive", async () => ((await count("Archive")) === archiveBefore + inboxBefore ? true : null), 240000);
  expect(await count("INBOX")).toBe(0);
  await waitFor("the empty inbox", async () => (await driver.findElements(By.css(".list-scroll .conv-row"))).length === 0, 60000);
}, 420000);
