// Correspondents in the real window: one person writing from two addresses
// is suggested and merged through the picker into one conversation; one of
// the addresses is split off again, and mail from it then goes apart; both
// hold after the window starts anew on the same data.
import { By, type WebDriver, type WebElement } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { accountInput, clickSteady, launch, newHome, removeHome, seedAccount, startPeers, waitFor, type App, type Home, type Peers } from "./harness";
import { button, corpus, mail, row, ru, syncedWait, toast } from "./mail";

let peers: Peers;
let home: Home;
let app: App;

const NAME = "Анна Смирнова";
const MAIN = "anna@firm.example";
const SECOND = "a.smirnova@firm.example";
const text = (body: string) => [{ type: "text/plain; charset=utf-8", body }];
// The address the merged identity keeps and the one split off from it.
let kept = "";
let splitOff = "";
const SUBJECT = { first: "Квартальный план", second: "Уточнение плана", later: "После разделения" };

beforeAll(async () => {
  peers = await startPeers();
  home = newHome();
  const day = Date.now() - 3 * 3600_000;
  const dir = corpus(home, "identities", {
    "01.eml": mail({ subject: SUBJECT.first, from: `${NAME} <${MAIN}>`, date: new Date(day), parts: text("Пишу с основного адреса.") }),
    "02.eml": mail({ subject: SUBJECT.second, from: `${NAME} <${SECOND}>`, date: new Date(day + 3600_000), parts: text("Пишу со второго адреса.") }),
    "03.eml": mail({ subject: "Посторонний", from: "Other Person <other@else.example>", date: new Date(day), parts: text("Совсем другой человек.") }),
  });
  await peers.seedDir("INBOX", dir);
  await seedAccount(home, accountInput(peers.info));
  app = await launch(home);
  await row(app.driver, SUBJECT.second, 90000);
}, 180000);

afterAll(async () => {
  await app?.stop();
  await peers?.stop();
  if (home) removeHome(home);
});

/** Opens the conversation whose row shows `subject` (its last message's); waits for that message open. */
async function open(driver: WebDriver, subject: string): Promise<void> {
  await clickSteady(driver, await row(driver, subject), `the row of "${subject}"`);
  await waitFor(
    `the open message "${subject}"`,
    async () => {
      for (const meta of await driver.findElements(By.css(".conversation-column .message-card .message-meta"))) if ((await meta.getText()).includes(subject)) return true;
      return false;
    },
    30000,
  );
}

const cards = async (driver: WebDriver) => (await driver.findElements(By.css(".conversation-column .message-card"))).length;

const rowsWith = (driver: WebDriver, what: string) =>
  driver.executeScript<number>("return [...document.querySelectorAll('.conv-row')].filter(r => r.textContent.includes(arguments[0])).length", what);

/** The identity card of the open conversation's correspondent. */
async function openCard(driver: WebDriver): Promise<WebElement> {
  await driver.findElement(By.css(".conversation-person")).click();
  return waitFor("the correspondent's card", async () => (await driver.findElements(By.css(".identity-card")))[0] ?? null, 10000);
}

const addresses = (card: WebElement) =>
  card.getDriver().executeScript<string[]>("return [...arguments[0].querySelectorAll('.identity-address')].map(a => a.dataset.address)", card);

/** The card's addresses once it lists any (the identities may still be loading). */
const listed = (card: WebElement) => waitFor("the card's addresses", async () => ((await addresses(card)).length > 0 ? addresses(card) : null), 10000);

async function closeCard(driver: WebDriver, card: WebElement): Promise<void> {
  await card.findElement(By.xpath("ancestor::*[@role='dialog']//button[contains(@class,'modal-close')]")).click();
  await waitFor("the card closed", async () => (await driver.findElements(By.css(".identity-card"))).length === 0, 10000);
}

describe("one person at two addresses", () => {
  it("is suggested, and merged through the picker into one conversation", async () => {
    const { driver } = app;
    await row(driver, SUBJECT.first);
    expect(await rowsWith(driver, NAME)).toBe(2);
    await open(driver, SUBJECT.second);
    const card = await openCard(driver);
    const from = await card.getAttribute("data-identity-id");
    expect(await listed(card)).toEqual([SECOND]);
    await waitFor("the merge suggestion", async () => (await card.getText()).includes(ru("identity.mergeSuggestion", { address: MAIN })), 10000);

    await (await button(card, ru("identity.merge"))).click();
    const search = await waitFor("the picker's field", async () => (await card.findElements(By.css(".merge-picker input")))[0] ?? null, 10000);
    // The picker lists everyone else; the query narrows it to the other address.
    await waitFor("the picker's list", async () => (await card.findElements(By.css(".merge-item"))).length >= 2, 10000);
    const list = await card.findElement(By.css(".merge-list"));
    expect(await driver.executeScript<string>("return arguments[0].textContent", list)).not.toContain(SECOND);
    await search.sendKeys("anna@");
    const pick = await waitFor(
      "the one match",
      async () => {
        const items = await card.findElements(By.css(".merge-item"));
        return items.length === 1 && (await items[0]!.getText()).includes(MAIN) ? items[0] : null;
      },
      10000,
    );
    await pick!.click();
    await toast(driver, ru("identity.merged", { name: NAME }), 10000);

    // The card now shows the identity merged into, holding both addresses.
    const merged = await waitFor(
      "the merged identity's card",
      async () => {
        const c = (await driver.findElements(By.css(".identity-card")))[0];
        return c && (await c.getAttribute("data-identity-id")) !== from ? c : null;
      },
      10000,
    );
    await waitFor("both addresses on the card", async () => (await addresses(merged)).length === 2, 10000);
    expect((await addresses(merged)).sort()).toEqual([MAIN, SECOND].sort());
    await closeCard(driver, merged);

    // One conversation, both messages in it.
    await waitFor("one row for the person", async () => (await rowsWith(driver, NAME)) === 1, 15000);
    await open(driver, SUBJECT.second);
    await waitFor("both messages in the conversation", async () => (await cards(driver)) === 2, 10000);
    expect(await driver.findElement(By.css(".conversation-person")).getText()).toContain(ru("conversation.addressCount", { n: 2 }));
  }, 90000);

  it("split, keeps the old mail together while new mail from that address goes apart", async () => {
    const { driver } = app;
    await open(driver, SUBJECT.second);
    const card = await openCard(driver);
    await waitFor("both addresses on the card", async () => (await addresses(card)).length === 2, 10000);
    const [primary, other] = await addresses(card);
    expect([primary, other].sort()).toEqual([MAIN, SECOND].sort());
    kept = primary!;
    splitOff = other!;
    // Only the address that is not the first one can be split off.
    expect(await card.findElements(By.css(`.identity-address[data-address="${primary}"] button`))).toHaveLength(0);
    await card.findElement(By.css(`.identity-address[data-address="${other}"] button`)).click();
    await toast(driver, ru("identity.splitDone"), 10000);
    await waitFor("the card without the split address", async () => JSON.stringify(await addresses(card)) === JSON.stringify([primary]), 10000);
    await closeCard(driver, card);

    const rows = (await driver.findElements(By.css(".conv-row"))).length;
    await peers.deliver("INBOX", mail({ subject: SUBJECT.later, from: `${NAME} <${other}>`, parts: text("Пишу уже после разделения.") }));
    await syncedWait(driver, "the new mail in a row of its own", async () => (await rowsWith(driver, SUBJECT.later)) === 1);
    expect((await driver.findElements(By.css(".conv-row"))).length).toBe(rows + 1);
    // The merged conversation stays as it was.
    await waitFor("the earlier conversation still listed", async () => (await rowsWith(driver, SUBJECT.second)) === 1, 10000);
  }, 90000);

  it("stays merged and split after the window starts again", async () => {
    await app.stop();
    app = await launch(home);
    const { driver } = app;
    await row(driver, SUBJECT.later, 90000);
    await row(driver, SUBJECT.second);
    await open(driver, SUBJECT.second);
    await waitFor("both earlier messages together", async () => (await cards(driver)) === 2, 10000);
    const card = await openCard(driver);
    expect(await listed(card)).toEqual([kept]);
    await closeCard(driver, card);
    await open(driver, SUBJECT.later);
    const later = await openCard(driver);
    expect(await listed(later)).toEqual([splitOff]);
  }, 150000);
});
