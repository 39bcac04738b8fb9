// The reading pane as laid out in the real window, by the rectangles
// WebDriver reads: at each width a conversation of HTML and plain mail keeps
// every card's head parts apart, every frame as tall as its document and
// every element inside its column; and the keys that must not act do not:
// Enter on a focused button presses it, `e` with nothing chosen archives
// nothing, and another folder opens at its top.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key, type WebDriver, type WebElement } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { accountInput, bounded, launch, newHome, removeHome, seedAccount, startPeers, waitFor, type App, type Home, type Peers } from "./harness";
import { button, corpus, inFrame, mail, row, rowShown, ru, toasts, type Part } from "./mail";

let peers: Peers;
let home: Home;
let app: App;

// Set OSTRAKON_E2E_SHOTS to a folder to keep what each width looked like.
const SHOTS = process.env.OSTRAKON_E2E_SHOTS ?? "";
const MIXED = "Mixed Sender";
const DAY = 86_400_000;
const LONG_WORD = "Нераздельное".repeat(30);
const LONG_URL = `https://example.org/${"path/".repeat(60)}end`;
const html = (body: string): Part[] => [{ type: "text/html; charset=utf-8", body }];
const plain = (body: string): Part[] => [{ type: "text/plain; charset=utf-8", body }];

beforeAll(async () => {
  peers = await startPeers();
  home = newHome();
  const now = Date.now();
  const from = `${MIXED} <mixed.sender.with.a.long.address@example.net>`;
  const paragraphs = Array.from({ length: 12 }, (_, i) => `<p>Абзац ${i + 1}: ${"текст письма ".repeat(12)}</p>`).join("");
  const conversation = {
    "01-plain.eml": mail({ subject: "Смета", from, date: new Date(now - 2 * DAY), parts: plain(`Первое письмо.\n\n${"Строка простого текста. ".repeat(20)}\n${LONG_URL}\n`) }),
    "02-html.eml": mail({
      subject: "Смета",
      from,
      date: new Date(now - 2 * DAY + 60_000),
      parts: html(`<h2>Таблица</h2><p>${LONG_WORD}</p><table><tr><td>${"ячейка ".repeat(40)}</td><td>${LONG_URL}</td></tr></table>${paragraphs}`),
    }),
    "03-html.eml": mail({ subject: "Договор", from, date: new Date(now - DAY), parts: html(`<p>Середина переписки.</p>${paragraphs}<pre>${"pre ".repeat(80)}</pre>`) }),
    "04-plain.eml": mail({ subject: "Договор", from, date: new Date(now - DAY + 60_000), parts: plain(`Короткий ответ.\n\n${"Ещё немного текста. ".repeat(30)}`) }),
    "05-html.eml": mail({ subject: "Re: Договор", from, date: new Date(now - 3_600_000), parts: html(`<p>Последнее письмо ${LONG_WORD}</p>${paragraphs}`) }),
  };
  const fillers: Record<string, Buffer> = {};
  for (let i = 0; i < 40; i++) {
    fillers[`f${String(i).padStart(2, "0")}.eml`] = mail({ subject: `Filler ${i}`, from: `Filler ${i} <filler${i}@example.com>`, date: new Date(now - (5 + i) * DAY), parts: plain("Заполнитель.") });
  }
  const archived: Record<string, Buffer> = {};
  for (let i = 0; i < 20; i++) {
    archived[`a${String(i).padStart(2, "0")}.eml`] = mail({ subject: `Archived ${i}`, from: `Archived ${i} <archived${i}@example.com>`, date: new Date(now - (3 + i) * DAY), parts: plain("В архиве.") });
  }
  await peers.seedDir("INBOX", corpus(home, "mixed", conversation));
  await peers.seedDir("INBOX", corpus(home, "fillers", fillers));
  await peers.seedDir("Archive", corpus(home, "archived", archived));
  await seedAccount(home, accountInput(peers.info));
  app = await launch(home);
  await row(app.driver, MIXED, 90000);
  await row(app.driver, "Filler 0", 30000);
}, 180000);

afterAll(async () => {
  await app?.stop();
  await peers?.stop();
  if (home) removeHome(home);
});

async function widthTo(driver: WebDriver, width: number): Promise<void> {
  await driver.manage().window().setRect({ width, height: 820 });
  await waitFor(`the page ${width} px wide`, async () => Math.abs((await driver.executeScript<number>("return window.innerWidth")) - width) <= 2, 10000);
}

interface Box {
  name: string;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// Parts that touch read as one ("Bob Martin <bob@example.com>Invoice #4292"):
// each needs a little room of its own.
const ROOM = 1.5;
const overlap = (a: Box, b: Box) =>
  Math.min(a.right, b.right) - Math.max(a.left, b.left) > -2 * ROOM && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > -2 * ROOM;

/** Every pair of `boxes` that intersects or touches, by name. */
function intersecting(boxes: Box[]): string[] {
  const out: string[] = [];
  for (let i = 0; i < boxes.length; i++) for (let j = i + 1; j < boxes.length; j++) if (overlap(boxes[i]!, boxes[j]!)) out.push(`${boxes[i]!.name} × ${boxes[j]!.name}`);
  return out;
}

// The parts of each card's head that show, and its frame and the next card's top.
const CARDS = `
  const box = (el, name) => { const r = el.getBoundingClientRect(); return { name, left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
  return [...document.querySelectorAll('.conversation-column .message-card')].map((card) => {
    const head = card.querySelector('.message-head');
    const parts = [...head.children].flatMap((el) => el.classList.contains('message-from') && el.children.length > 0 ? [...el.children] : [el])
      .filter((el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden'; })
      .map((el) => box(el, el.className.baseVal ?? el.className));
    const frame = card.querySelector('iframe.message-frame');
    const next = card.nextElementSibling;
    return { id: card.dataset.messageId, expanded: head.getAttribute('aria-expanded') === 'true', parts,
      frame: frame ? box(frame, 'frame') : null, card: box(card, 'card'), next: next ? box(next, next.className) : null };
  });`;

interface Card {
  id: string;
  expanded: boolean;
  parts: Box[];
  frame: Box | null;
  card: Box;
  next: Box | null;
}

/** Elements of `selector`'s subtree that reach outside it, by class and side. */
const OUTSIDE = `
  const column = document.querySelector(arguments[0]);
  const c = column.getBoundingClientRect();
  const out = [];
  for (const el of column.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    // What a clipping box around it hides is not shown outside the column.
    let clipped = false;
    for (let p = el.parentElement; p && p !== column; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (s.overflowX !== 'visible') { const q = p.getBoundingClientRect(); if (r.left >= q.left - 0.5 && r.right <= q.right + 0.5) break; clipped = true; break; }
    }
    if (clipped) continue;
    if (r.left < c.left - 0.5 || r.right > c.right + 0.5) out.push((el.className.baseVal ?? el.className ?? el.tagName) + ' ' + Math.round(r.left) + '..' + Math.round(r.right) + ' of ' + Math.round(c.left) + '..' + Math.round(c.right));
  }
  return out;`;

async function openMixed(driver: WebDriver): Promise<void> {
  await (await row(driver, MIXED)).click();
  await waitFor("the mixed conversation open", async () => (await driver.findElements(By.css(".conversation-column .message-card"))).length === 5, 30000);
  // Every card open, so every frame is measured.
  for (let i = 0; i < 5; i++) {
    const closed = await driver.findElements(By.css('.conversation-column .message-head[aria-expanded="false"]'));
    if (closed.length === 0) break;
    await driver.executeScript("arguments[0].click()", closed[0]);
  }
  await waitFor("five frames", async () => (await driver.findElements(By.css(".conversation-column iframe.message-frame"))).length === 5, 30000);
}

/** Each frame's own document height, read inside it. */
async function documentHeights(driver: WebDriver, frames: WebElement[]): Promise<number[]> {
  const out: number[] = [];
  for (const f of frames) out.push(await inFrame<number>(driver, f, "return document.body.scrollHeight"));
  return out;
}

/** Frames whose document is wider than the frame: a line that did not wrap. */
async function wideDocuments(driver: WebDriver, frames: WebElement[]): Promise<string[]> {
  const out: string[] = [];
  for (const f of frames) {
    const w = await inFrame<{ scroll: number; client: number }>(driver, f, "return { scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth }");
    if (w.scroll > w.client + 1) out.push(`${w.scroll} > ${w.client}`);
  }
  return out;
}

/** The rail's entry whose label is `label`. */
const railItem = (driver: WebDriver, label: string) =>
  waitFor(`the rail's ${label}`, () =>
    driver.executeScript<WebElement | null>(
      "return [...document.querySelectorAll('.rail .rail-item')].find(b => b.querySelector('.rail-label')?.textContent.trim() === arguments[0]) ?? null",
      label,
    ),
  );

describe("the reading pane", () => {
  it.each([1280, 1024, 800])("at %i px keeps head parts apart, frames whole and everything inside its column", async (width) => {
    const { driver } = app;
    await widthTo(driver, width);
    await openMixed(driver);
    const frames = await driver.findElements(By.css(".conversation-column iframe.message-frame"));
    if (SHOTS) {
      mkdirSync(SHOTS, { recursive: true });
      const shot = await bounded("a screenshot", 30000, driver.takeScreenshot()).catch(() => null);
      if (shot) writeFileSync(join(SHOTS, `reading-${width}.png`), shot, "base64");
    }
    // The frames have reported their documents' heights once no frame is taller inside than outside.
    await waitFor(
      "every frame as tall as its document",
      async () => {
        const docs = await documentHeights(driver, frames);
        const outer = await Promise.all(frames.map(async (f) => (await f.getRect()).height));
        if (docs.every((h, i) => outer[i]! >= h)) return true;
        throw new Error(`documents ${docs.join(",")} in frames ${outer.join(",")}`);
      },
      40000,
    );
    const cards = await driver.executeScript<Card[]>(CARDS);
    expect(cards).toHaveLength(5);
    for (const c of cards) {
      expect(c.parts.length, c.id).toBeGreaterThanOrEqual(4);
      expect(intersecting(c.parts), c.id).toEqual([]);
      expect(c.frame, c.id).not.toBeNull();
      expect(c.frame!.bottom, c.id).toBeLessThanOrEqual(c.card.bottom + 0.5);
      if (c.next) expect(c.next.top, `${c.id} then ${c.next.name}`).toBeGreaterThanOrEqual(c.card.bottom - 0.5);
    }
    const header = await driver.executeScript<Box[]>(
      "return [...document.querySelectorAll('.conversation-header > *')].map(el => { const r = el.getBoundingClientRect(); return { name: el.className, left: r.left, top: r.top, right: r.right, bottom: r.bottom }; })",
    );
    expect(intersecting(header)).toEqual([]);
    expect(await driver.executeScript<string[]>(OUTSIDE, ".conversation-column")).toEqual([]);
    expect(await driver.executeScript<string[]>(OUTSIDE, ".list-column")).toEqual([]);
    expect(await wideDocuments(driver, frames)).toEqual([]);
  }, 120000);
});

describe("keys", () => {
  it("Enter on a focused button presses it", async () => {
    const { driver } = app;
    await widthTo(driver, 1280);
    const search = await button(driver, ru("common.search"));
    await driver.executeScript("arguments[0].focus()", search);
    await driver.actions().sendKeys(Key.ENTER).perform();
    const dialog = await waitFor("the search dialog", async () => (await driver.findElements(By.css("[role=dialog]")))[0] ?? null, 10000);
    expect(await dialog.getText()).toContain(ru("common.search"));
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor("the dialog closed", async () => (await driver.findElements(By.css("[role=dialog]"))).length === 0, 10000);
  });

  it("`e` with no row chosen archives nothing", async () => {
    const { driver } = app;
    await widthTo(driver, 1280);
    // The rail's All conversations: a fresh place, nothing selected.
    await (await railItem(driver, ru("rail.navDialogs"))).click();
    await waitFor("nothing selected", async () => (await driver.findElements(By.css(".conv-row-selected"))).length === 0, 10000);
    await driver.executeScript("document.activeElement?.blur?.()");
    // The newest row, the one a remembered position 0 would name.
    expect(await rowShown(driver, MIXED)).toBe(true);
    await driver.actions().sendKeys("e").perform();
    await new Promise((r) => setTimeout(r, 1500));
    expect(await rowShown(driver, MIXED)).toBe(true);
    expect((await toasts(driver)).filter((t) => t.startsWith(ru("conversationList.verb.archived")))).toEqual([]);
  });

  it("another folder opens at its top", async () => {
    const { driver } = app;
    await widthTo(driver, 1280);
    await driver.executeScript("const s = document.querySelector('.list-scroll'); s.scrollTop = s.scrollHeight");
    await waitFor("the long list at its end", () => row(driver, "Filler 39", 10000), 10000);
    await (await railItem(driver, ru("folders.archive"))).click();
    await row(driver, "Archived 0", 60000);
    const top = await driver.executeScript<{ scrollTop: number; firstShown: boolean }>(
      `const s = document.querySelector('.list-scroll'); const first = s.querySelector('[aria-posinset="1"]');
       return { scrollTop: s.scrollTop, firstShown: !!first && first.getBoundingClientRect().top >= s.getBoundingClientRect().top - 0.5 && first.getBoundingClientRect().bottom <= s.getBoundingClientRect().bottom };`,
    );
    expect(top).toEqual({ scrollTop: 0, firstShown: true });
  });
});
