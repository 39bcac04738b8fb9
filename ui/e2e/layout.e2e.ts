// The reading pane as laid out in the real window, by the rectangles
// WebDriver reads: at each width a conversation of HTML and plain mail keeps
// every card's head parts apart, every frame as tall as its document and
// every element inside its column; each row of the drafts and outbox
// screens keeps its parts apart, and the drafts' selection bar moves no row;
// and the keys that must not act do not:
// Enter on a focused button presses it, `e` with nothing chosen archives
// nothing, and another folder opens at its top.
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { By, Key, Origin, type WebDriver, type WebElement } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { accountInput, clickSteady, bounded, launch, newHome, removeHome, seed, seedAccount, startPeers, text, waitFor, type App, type Home, type Peers } from "./harness";
import { button, corpus, inFrame, mail, row, rowShown, ru, syncPass, toasts, type Part } from "./mail";
import { choose, closeOverlay, goSection, openSettings } from "./settings";
import enTexts from "../src/i18n/en.json";

let peers: Peers;
let home: Home;
let app: App;

// Set OSTRAKON_E2E_SHOTS to a folder to keep what each width looked like.
const SHOTS = process.env.OSTRAKON_E2E_SHOTS ?? "";
const MIXED = "Mixed Sender";
const DRAFT_TO = "Someone With A Rather Long Display Name <someone.with.a.long.address@example.com>";
const DRAFT_SUBJECT = `Quarterly plan ${"with a long subject ".repeat(4)}end`;
const DAY = 86_400_000;
const LONG_WORD = "Нераздельное".repeat(30);
const LONG_URL = `https://example.org/${"path/".repeat(60)}end`;
// The outbox: a send that waits for its time, and one that cannot go (the
// account's SMTP server does not answer) until it has failed.
const QUEUED_SUBJECT = `Quarterly numbers ${"and a subject that goes on ".repeat(4)}end`;
const FAILING_SUBJECT = "Test from manual setup";
const QUEUED_DELAY_SECS = 2 * 86_400;
// Every text the fixture's mail carries: what the window may show of it in
// any language.
const MAIL_TEXTS: string[] = [];
const MAIL_SUBJECTS: string[] = [];
const known = (t: string) => {
  MAIL_TEXTS.push(t);
  return t;
};
const subject = (t: string) => {
  MAIL_SUBJECTS.push(t);
  return known(t);
};
const html = (body: string): Part[] => [{ type: "text/html; charset=utf-8", body: known(body) }];
const plain = (body: string): Part[] => [{ type: "text/plain; charset=utf-8", body: known(body) }];

beforeAll(async () => {
  peers = await startPeers();
  home = newHome();
  // The conversation's days stay the same whenever the test runs: just after
  // midnight a message of an hour ago would fall on the day before.
  const noon = new Date();
  noon.setHours(12, 0, 0, 0);
  const now = noon.getTime();
  const from = `${MIXED} <mixed.sender.with.a.long.address@example.net>`;
  const paragraphs = Array.from({ length: 12 }, (_, i) => `<p>Абзац ${i + 1}: ${"текст письма ".repeat(12)}</p>`).join("");
  const conversation = {
    "01-plain.eml": mail({ subject: subject("Смета"), from, date: new Date(now - 2 * DAY), parts: plain(`Первое письмо.\n\n${"Строка простого текста. ".repeat(20)}\n${LONG_URL}\n`) }),
    "02-html.eml": mail({
      subject: "Смета",
      from,
      date: new Date(now - 2 * DAY + 60_000),
      parts: html(`<h2>Таблица</h2><p>${LONG_WORD}</p><table><tr><td>${"ячейка ".repeat(40)}</td><td>${LONG_URL}</td></tr></table>${paragraphs}`),
    }),
    "03-html.eml": mail({ subject: subject("Договор"), from, date: new Date(now - DAY), parts: html(`<p>Середина переписки.</p>${paragraphs}<pre>${"pre ".repeat(80)}</pre>`) }),
    "04-plain.eml": mail({ subject: "Договор", from, date: new Date(now - DAY + 60_000), parts: plain(`Короткий ответ.\n\n${"Ещё немного текста. ".repeat(30)}`) }),
    "05-html.eml": mail({ subject: subject("Re: Договор"), from, date: new Date(now - 3_600_000), parts: html(`<p>Последнее письмо ${LONG_WORD}</p>${paragraphs}`) }),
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
  // Drafts as another program left them on the server: one with a long
  // recipient and subject, a short one.
  const drafts = {
    "d1.eml": mail({ subject: DRAFT_SUBJECT, from: "Alice <alice@example.org>", to: DRAFT_TO, date: new Date(now - 3_600_000), parts: plain("Draft text that goes on after the subject and must clip before the menu.") }),
    "d2.eml": mail({ subject: "Short", from: "Alice <alice@example.org>", to: "bob@example.org", date: new Date(now - 7_200_000), parts: plain("Short") }),
  };
  await peers.seedDir("Drafts", corpus(home, "drafts", drafts));
  await peers.request({ op: "doveadm", args: ["flags", "add", "-u", peers.info.users[0]!.login, "\\Draft \\Seen", "mailbox", "Drafts", "all"] });
  const input = accountInput(peers.info);
  const accountId = await seedAccount(home, input);
  // Sends go to a port where nothing listens: every attempt fails at once.
  await seed(home, "update_account", {
    accountId,
    input: {
      display_name: input.display_name, imap_host: input.imap_host, imap_port: input.imap_port, imap_security: input.imap_security,
      smtp_host: input.smtp_host, smtp_port: await closedPort(), smtp_security: input.smtp_security,
      login: input.login, self_aliases: input.self_aliases, pinned_cert_sha256: input.pinned_cert_sha256,
    },
  });
  const draft = (subject: string, to: { name?: string; address: string }[]) => ({
    account_id: accountId, to, cc: [], subject, text_body: "Outbox row text.", html_body: null, attachments: [], in_reply_to: null, references: [],
  });
  await seed(home, "send", {
    draft: draft(QUEUED_SUBJECT, [
      { name: "Someone With A Rather Long Display Name", address: "someone.with.a.long.address@example.com" },
      { address: "second.recipient@example.org" },
    ]),
    delaySecs: QUEUED_DELAY_SECS,
    optimistic: false,
  });
  await seed(home, "send", { draft: draft(FAILING_SUBJECT, [{ address: "manual@example.org" }]), delaySecs: 0, optimistic: false });
  app = await launch(home);
  await row(app.driver, MIXED, 90000);
  await row(app.driver, "Filler 0", 30000);
}, 180000);

afterAll(async () => {
  await app?.stop();
  await peers?.stop();
  if (home) removeHome(home);
});

/** A port of 127.0.0.1 where nothing listens. */
async function closedPort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const addr = srv.address();
      srv.close(() => resolve(typeof addr === "object" && addr ? addr.port : 0));
    });
  });
}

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
  await clickSteady(driver, await row(driver, MIXED), "the mixed row");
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
    // A frame is replaced whenever its card gets a new document: find them anew each time.
    const shownFrames = () => driver.findElements(By.css(".conversation-column iframe.message-frame"));
    if (SHOTS) {
      mkdirSync(SHOTS, { recursive: true });
      const shot = await bounded("a screenshot", 30000, driver.takeScreenshot()).catch(() => null);
      if (shot) writeFileSync(join(SHOTS, `reading-${width}.png`), shot, "base64");
    }
    // The frames have reported their documents' heights once no frame is taller inside than outside.
    await waitFor(
      "every frame as tall as its document",
      async () => {
        const frames = await shownFrames();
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
    expect(await wideDocuments(driver, await shownFrames())).toEqual([]);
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

// The texts that stay Russian in any language, and the words of the bridge's
// own time and size labels.
const FIXED_RU = new Set([
  "с",
  "Скрыть",
  "Уведомления",
  "Нет соединения. Показаны сохранённые письма. Действия применятся позже.",
  "Ширина рельса",
  "Ширина списка",
  "Новое письмо",
  "Все",
  "Выберите файлы",
  "Выбрать письмо",
  "Действия",
  "Поиск",
  "Очистить",
  "Операторы",
  "Ничего не нашли.",
  "Собеседник",
  "Адреса",
  "осн.",
]);
const FIXED_RU_START = ["Письма (", "Люди ("];
const LABEL_WORDS = ["Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "янв", "фев", "мар", "апр", "мая", "июн", "июл", "авг", "сен", "окт", "ноя", "дек", "Вчера", "Б", "КБ", "МБ"];
const CYRILLIC = /[\u0400-\u04FF]+/g;
const HAS_CYRILLIC = /[\u0400-\u04FF]/;

// Each shown text node of the page, and the labels, placeholders and titles
// of the shown elements (frames hold the mail's own documents).
const SHOWN_TEXTS = `
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const out = [];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const t = n.textContent.trim();
    if (t && n.parentElement && shown(n.parentElement)) out.push({ where: n.parentElement.className || n.parentElement.tagName, text: t });
  }
  for (const el of document.querySelectorAll('[aria-label],[placeholder],[title],img[alt]')) {
    if (!shown(el)) continue;
    for (const a of ['aria-label', 'placeholder', 'title', 'alt']) {
      const v = el.getAttribute(a);
      if (v && v.trim()) out.push({ where: (el.className || el.tagName) + ' @' + a, text: v.trim() });
    }
  }
  return out;`;

// The mail e2e_peers puts in every mailbox before the test's own (its
// corpus in testing/e2e/peers.cpp): subjects and senders.
const PEER_MAIL = ["Планы на неделю", "Мария Иванова", "Счёт за декабрь", "Фотографии с выходных", "Пётр", "Re: Встреча в четверг", "Старый договор", "Вы выиграли приз", "Квартальный отчёт", "Архив 2023"];

const squash = (t: string) => t.replace(/<[^>]*>/g, "").replace(/\s+/g, "").replace(/…$/, "");

/**
 * Shown texts with Cyrillic that is neither the mail's nor a text kept in
 * Russian. Mail shows whole (a name, a subject, in a text of the interface's
 * own around it) or cut (a snippet): a word of it elsewhere does not count.
 */
async function russianLeft(driver: WebDriver): Promise<string[]> {
  const phrases = [...MAIL_SUBJECTS, ...PEER_MAIL].sort((a, b) => b.length - a.length);
  const bodies = [...MAIL_TEXTS, ...PEER_MAIL].map(squash);
  // An avatar's letters come from a name in the mail: two words' initials,
  // or a single word's first two letters.
  const initials = new Set(
    phrases.flatMap((t) => {
      const words = t.split(/\s+/).filter(Boolean);
      return [words.slice(0, 2).map((w) => w[0]!).join(""), ...words.map((w) => w.slice(0, 2))].map((i) => i.toUpperCase());
    }),
  );
  const out: string[] = [];
  for (const { where, text: t } of await driver.executeScript<{ where: string; text: string }[]>(SHOWN_TEXTS)) {
    if (!HAS_CYRILLIC.test(t)) continue;
    if (FIXED_RU.has(t) || FIXED_RU_START.some((p) => t.startsWith(p))) continue;
    if (where.startsWith("avatar") && initials.has(t)) continue;
    const cut = squash(t);
    if (bodies.some((b) => b.includes(cut))) continue;
    let rest = t;
    for (const p of phrases) rest = rest.split(p).join(" ");
    const foreign = (rest.match(CYRILLIC) ?? []).filter((w) => !LABEL_WORDS.includes(w));
    if (foreign.length > 0) out.push(`${where}: ${t.slice(0, 80)}`);
  }
  return [...new Set(out)];
}

describe("in English", () => {
  it("the lists, a conversation, its person, the search and the settings show Russian only in the mail and the texts kept in Russian", async () => {
    const { driver } = app;
    const en = (key: string, vars: Record<string, string | number> = {}) => text(key, vars, "en");
    await widthTo(driver, 1280);
    await openSettings(driver, "appearance");
    await choose(driver, text("settings.language.label"), text("settings.language.en"));
    const seen: Record<string, string[]> = {};
    // Every section of the settings.
    const sections = await driver.executeScript<string[]>("return [...document.querySelectorAll('.settings-nav button')].map(b => b.textContent.trim())");
    expect(sections).toContain(en("settings.sections.appearance"));
    for (const key of Object.keys(enTexts.settings.sections)) {
      await goSection(driver, key, "en");
      seen[`settings: ${key}`] = await russianLeft(driver);
    }
    await closeOverlay(driver);

    // The list of every conversation, then one conversation open beside it.
    await (await railItem(driver, en("rail.navDialogs"))).click();
    await waitFor("the list titled in English", async () => (await driver.findElement(By.css(".list-title")).getText()) === en("rail.groupAll"), 10000);
    await row(driver, MIXED);
    seen.list = await russianLeft(driver);
    await openMixed(driver);
    await waitFor("the conversation in English", async () => (await driver.findElement(By.css(".conversation-new-topic")).getText()) === en("conversation.newTopic"), 10000);
    seen.conversation = await russianLeft(driver);
    // The correspondent's card over it.
    await driver.findElement(By.css(".conversation-person")).click();
    await waitFor("the correspondent's card", async () => (await driver.findElements(By.css(".identity-card"))).length > 0, 10000);
    seen["identity card"] = await russianLeft(driver);
    await closeOverlay(driver);

    // The search, empty and with results.
    await (await button(driver, en("common.search"))).click();
    const field = await waitFor("the search field", async () => (await driver.findElements(By.css(".search-field")))[0] ?? null, 10000);
    seen["search, empty"] = await russianLeft(driver);
    await field.sendKeys("Смета");
    await waitFor("search hits", async () => (await driver.findElements(By.css(".search-hit"))).length > 0, 20000);
    seen["search, hits"] = await russianLeft(driver);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor("the search closed", async () => (await driver.findElements(By.css("[role=dialog]"))).length === 0, 10000);

    // The drafts and the outbox.
    for (const [key, screen] of [["rail.navDrafts", "DraftsScreen"], ["rail.navOutbox", "OutboxScreen"]] as const) {
      await (await railItem(driver, en(key))).click();
      await waitFor(`the ${screen}`, async () => (await driver.findElement(By.css(".list-title")).getText()) === en(key), 10000);
      seen[screen] = await russianLeft(driver);
    }

    expect(seen).toEqual(Object.fromEntries(Object.keys(seen).map((k) => [k, []])));

    await openSettings(driver, "appearance", "en");
    await choose(driver, en("settings.language.label"), en("settings.language.ru"));
    await closeOverlay(driver);
  }, 180000);
});

// A row of an avatar beside two lines of text: the avatar in a column of its
// own, the first line over the second.
const ROW_PARTS = `return [...document.querySelector(arguments[0]).children].map(el => {
  const r = el.getBoundingClientRect(); return { name: el.className || el.textContent, left: r.left, top: r.top, right: r.right, bottom: r.bottom }; })`;
async function expectAvatarRow(driver: WebDriver, selector: string): Promise<void> {
  const parts = await driver.executeScript<Box[]>(ROW_PARTS, selector);
  expect(parts, selector).toHaveLength(3);
  const [avatar, first, second] = parts as [Box, Box, Box];
  expect(avatar.right, selector).toBeLessThanOrEqual(first.left);
  expect(avatar.right, selector).toBeLessThanOrEqual(second.left);
  expect(first.bottom, selector).toBeLessThanOrEqual(second.top + 0.5);
  expect(avatar.top, selector).toBeLessThan(first.bottom);
}

describe("rows with an avatar", () => {
  it("in the composer's suggestions, the search's hits and the correspondent's card keep the avatar beside the text", async () => {
    const { driver } = app;
    await widthTo(driver, 1280);
    // The conversation list's own header holds the new-message button.
    await (await railItem(driver, ru("rail.navDialogs"))).click();
    await (await button(driver, ru("conversationList.newMessage"))).click();
    const to = await waitFor("the To field", async () => (await driver.findElements(By.css(`[role=dialog] input[aria-label="${ru("compose.fieldTo")}"]`)))[0] ?? null, 10000);
    await to.sendKeys("Filler 1");
    await waitFor("suggestions", async () => (await driver.findElements(By.css(".suggestions > button"))).length > 0, 10000);
    await expectAvatarRow(driver, ".suggestions > button");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor("the composer closed", async () => (await driver.findElements(By.css("[role=dialog]"))).length === 0, 10000);

    await (await button(driver, ru("common.search"))).click();
    const query = await waitFor("the search field", async () => (await driver.findElements(By.css("[role=dialog] input")))[0] ?? null, 10000);
    await query.sendKeys("Filler");
    await waitFor("hits", async () => (await driver.findElements(By.css(".search-hit"))).length > 0, 15000);
    await expectAvatarRow(driver, ".search-hit");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor("the search closed", async () => (await driver.findElements(By.css("[role=dialog]"))).length === 0, 10000);

    // The correspondent's card: its head, and each address row with its dot and mark, in places of their own.
    await clickSteady(driver, await row(driver, MIXED), "the mixed row");
    await (await waitFor("the correspondent button", async () => (await driver.findElements(By.css(".conversation-person")))[0] ?? null, 15000)).click();
    await waitFor("the card's addresses", async () => (await driver.findElements(By.css(".identity-address"))).length > 0, 10000);
    const head = await driver.executeScript<Box[]>(ROW_PARTS, ".identity-head");
    expect(head.length).toBeGreaterThanOrEqual(2);
    expect(head[0]!.right).toBeLessThanOrEqual(head[1]!.left);
    const address = await driver.executeScript<Box[]>(ROW_PARTS, ".identity-address");
    expect(address).toHaveLength(3);
    expect(intersecting(address)).toEqual([]);
    expect(await driver.executeScript<string[]>(OUTSIDE, ".identity-card")).toEqual([]);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor("the card closed", async () => (await driver.findElements(By.css("[role=dialog]"))).length === 0, 10000);
  });
});

// The parts of each draft row, by class: the row's own children, and each
// of its two lines' parts.
const DRAFT_ROWS = `
  const box = (el) => { const r = el.getBoundingClientRect(); return { name: el.className || el.tagName, left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
  return [...document.querySelectorAll('.draft-row')].map((row) => ({
    row: box(row),
    parts: [...row.children].filter((el) => !el.classList.contains('conv-rail')).map(box),
    line1: [...row.querySelectorAll('.draft-line1 > *')].map(box),
    line2: [...row.querySelectorAll('.draft-line2 > *')].map(box),
  }));`;

interface DraftRowBoxes {
  row: Box;
  parts: Box[];
  line1: Box[];
  line2: Box[];
}

describe("the drafts screen", () => {
  it.each([1280, 800])("at %i px lays each draft out as a list row whose parts stay apart", async (width) => {
    const { driver } = app;
    await widthTo(driver, 1280);
    await (await railItem(driver, ru("rail.navDrafts"))).click();
    await waitFor("both drafts listed", async () => (await driver.findElements(By.css("[data-screen=DraftsScreen] .draft-row"))).length === 2, 60000);
    await widthTo(driver, width);
    // The layout of another width shows the screen anew.
    await waitFor(`both drafts listed at ${width} px`, async () => (await driver.findElements(By.css("[data-screen=DraftsScreen] .draft-row"))).length === 2, 60000);
    if (SHOTS) {
      mkdirSync(SHOTS, { recursive: true });
      const shot = await bounded("a screenshot", 30000, driver.takeScreenshot()).catch(() => null);
      if (shot) writeFileSync(join(SHOTS, `drafts-${width}.png`), shot, "base64");
    }
    const rows = await driver.executeScript<DraftRowBoxes[]>(DRAFT_ROWS);
    expect(rows).toHaveLength(2);
    for (const [i, r] of rows.entries()) {
      // Tick box, avatar, the two lines and the menu, side by side.
      expect(r.parts.map((p) => p.name), `row ${i}`).toEqual(["draft-check", "avatar", "draft-lines", "draft-menu"]);
      expect(intersecting(r.parts), `row ${i}`).toEqual([]);
      for (let j = 1; j < r.parts.length; j++) expect(r.parts[j]!.left, `row ${i} ${r.parts[j]!.name}`).toBeGreaterThanOrEqual(r.parts[j - 1]!.right);
      for (const p of [...r.parts, ...r.line1, ...r.line2]) {
        expect(p.left, `row ${i} ${p.name}`).toBeGreaterThanOrEqual(r.row.left - 0.5);
        expect(p.right, `row ${i} ${p.name}`).toBeLessThanOrEqual(r.row.right + 0.5);
        expect(p.bottom, `row ${i} ${p.name}`).toBeLessThanOrEqual(r.row.bottom + 0.5);
      }
      // The recipients and the time on the first line, the time at its right.
      expect(r.line1.map((p) => p.name), `row ${i}`).toEqual(["draft-to", "draft-time"]);
      expect(intersecting(r.line1), `row ${i}`).toEqual([]);
      expect(r.line1[1]!.right, `row ${i}`).toBeGreaterThan(r.parts[2]!.right - 2);
      // The subject below them.
      expect(intersecting(r.line2), `row ${i}`).toEqual([]);
      for (const a of r.line1) for (const b of r.line2) expect(a.bottom, `row ${i} ${a.name} over ${b.name}`).toBeLessThanOrEqual(b.top + 0.5);
    }
    // A draft's snippet is its subject until it has a text of its own: shown once.
    expect(rows.map((r) => r.line2.map((p) => p.name))).toEqual([["draft-subject"], ["draft-subject"]]);
    expect(await driver.executeScript<string[]>(OUTSIDE, ".list-column")).toEqual([]);
    await widthTo(driver, 1280);
    await (await railItem(driver, ru("rail.navDialogs"))).click();
  }, 120000);
});

/** Each draft row's and its tick box's place on the page. */
const DRAFT_PLACES = `return [...document.querySelectorAll('.draft-row')].map((row) => {
  const r = row.getBoundingClientRect(); const c = row.querySelector('.draft-check').getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, x: c.left + c.width / 2, y: c.top + c.height / 2, checked: row.querySelector('.draft-check').checked };
});`;

interface DraftPlace {
  top: number;
  bottom: number;
  x: number;
  y: number;
  checked: boolean;
}

describe("the drafts' selection bar", () => {
  it.each([1280, 800])("at %i px takes the header's place: the rows stay under the pointer", async (width) => {
    const { driver } = app;
    await widthTo(driver, 1280);
    await (await railItem(driver, ru("rail.navDrafts"))).click();
    await widthTo(driver, width);
    await waitFor("both drafts listed", async () => (await driver.findElements(By.css("[data-screen=DraftsScreen] .draft-row"))).length === 2, 60000);
    const header = await driver.executeScript<Box>("const r = document.querySelector('[data-screen=DraftsScreen] .list-header').getBoundingClientRect(); return { name: 'header', left: r.left, top: r.top, right: r.right, bottom: r.bottom };");
    const before = await driver.executeScript<DraftPlace[]>(DRAFT_PLACES);
    // Tick the boxes where they were seen, as a person's next clicks land.
    const clickAt = (p: DraftPlace) => driver.actions().move({ x: Math.round(p.x), y: Math.round(p.y), origin: Origin.VIEWPORT }).click().perform();
    await clickAt(before[0]!);
    const bar = await waitFor("the selection bar", async () => (await driver.findElements(By.css("[data-screen=DraftsScreen] .bulk-bar")))[0] ?? null, 10000);
    if (SHOTS) {
      mkdirSync(SHOTS, { recursive: true });
      const shot = await bounded("a screenshot", 30000, driver.takeScreenshot()).catch(() => null);
      if (shot) writeFileSync(join(SHOTS, `drafts-selected-${width}.png`), shot, "base64");
    }
    const ticked = await driver.executeScript<DraftPlace[]>(DRAFT_PLACES);
    expect(ticked.map((p) => [p.top, p.bottom])).toEqual(before.map((p) => [p.top, p.bottom]));
    const barBox = await bar.getRect();
    expect(barBox.y).toBeGreaterThanOrEqual(header.top - 0.5);
    expect(barBox.y + barBox.height).toBeLessThanOrEqual(before[0]!.top + 0.5);
    await clickAt(before[1]!);
    await waitFor("both drafts ticked", async () => (await driver.executeScript<DraftPlace[]>(DRAFT_PLACES)).every((p) => p.checked), 10000);
    expect(await bar.getText()).toContain(ru("drafts.selected", { n: 2 }));
    expect(await driver.executeScript<string[]>(OUTSIDE, ".list-column")).toEqual([]);
    // The bar's own close: the header is back, the rows still where they were.
    await (await bar.findElement(By.css(`button[aria-label="${ru("common.close")}"]`))).click();
    await waitFor("the bar gone", async () => (await driver.findElements(By.css("[data-screen=DraftsScreen] .bulk-bar"))).length === 0, 10000);
    const after = await driver.executeScript<DraftPlace[]>(DRAFT_PLACES);
    expect(after.map((p) => [p.top, p.checked])).toEqual(before.map((p) => [p.top, false]));
    await widthTo(driver, 1280);
    await (await railItem(driver, ru("rail.navDialogs"))).click();
  }, 120000);
});

// The parts of each outbox row, by class, and the row itself.
const OUTBOX_ROWS = `
  const box = (el, name) => { const r = el.getBoundingClientRect(); return { name, left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
  return [...document.querySelectorAll('[data-screen=OutboxScreen] .outbox-row')].map((row) => ({
    row: box(row, 'row'),
    text: row.textContent,
    parts: ['outbox-to', 'outbox-state', 'outbox-subject', 'outbox-error'].flatMap((c) => [...row.getElementsByClassName(c)].map((el) => box(el, c))),
    buttons: [...row.querySelectorAll('button')].map((b) => box(b, b.textContent.trim())),
  }));`;

interface OutboxRowBoxes {
  row: Box;
  text: string;
  parts: Box[];
  buttons: Box[];
}

describe("the outbox", () => {
  it.each([1280, 800])("at %i px lays each send out as a list row whose parts stay apart", async (width) => {
    const { driver } = app;
    await widthTo(driver, 1280);
    await (await railItem(driver, ru("rail.navOutbox"))).click();
    // The failing send goes on each pass until it has used its attempts.
    const errorShown = async () => (await driver.findElements(By.css("[data-screen=OutboxScreen] .outbox-error"))).length > 0;
    for (let pass = 0; pass < 8 && !(await errorShown()); pass++) await syncPass(driver);
    await waitFor("the failed send with its error", errorShown, 30000);
    await widthTo(driver, width);
    await waitFor(`both sends listed at ${width} px`, async () => (await driver.findElements(By.css("[data-screen=OutboxScreen] .outbox-error"))).length === 1, 60000);
    if (SHOTS) {
      mkdirSync(SHOTS, { recursive: true });
      const shot = await bounded("a screenshot", 30000, driver.takeScreenshot()).catch(() => null);
      if (shot) writeFileSync(join(SHOTS, `outbox-${width}.png`), shot, "base64");
    }
    const rows = await driver.executeScript<OutboxRowBoxes[]>(OUTBOX_ROWS);
    expect(rows).toHaveLength(2);
    const queued = rows.find((r) => r.text.includes("Quarterly numbers"))!;
    const failed = rows.find((r) => r.text.includes(FAILING_SUBJECT))!;
    expect(queued.parts.map((p) => p.name)).toEqual(["outbox-to", "outbox-state", "outbox-subject"]);
    expect(failed.parts.map((p) => p.name)).toEqual(["outbox-to", "outbox-state", "outbox-subject", "outbox-error"]);
    expect(queued.buttons.map((b) => b.name)).toEqual([ru("common.undo")]);
    expect(failed.buttons.map((b) => b.name)).toEqual([ru("outbox.retry"), ru("outbox.discard")]);
    for (const r of [queued, failed]) {
      const [to, state, subject, ...rest] = r.parts as [Box, Box, Box, ...Box[]];
      expect(intersecting([...r.parts, ...r.buttons]), r.text).toEqual([]);
      for (const p of [...r.parts, ...r.buttons]) {
        expect(p.left, p.name).toBeGreaterThanOrEqual(r.row.left - 0.5);
        expect(p.right, p.name).toBeLessThanOrEqual(r.row.right + 0.5);
        expect(p.top, p.name).toBeGreaterThanOrEqual(r.row.top - 0.5);
        expect(p.bottom, p.name).toBeLessThanOrEqual(r.row.bottom + 0.5);
      }
      // The recipients with the badge at their right on one line, the subject
      // under them, the error under the subject.
      expect(state.left).toBeGreaterThanOrEqual(to.right);
      expect(Math.abs((state.top + state.bottom) / 2 - (to.top + to.bottom) / 2)).toBeLessThan(4);
      expect(subject.top).toBeGreaterThanOrEqual(Math.max(to.bottom, state.bottom) - 0.5);
      for (const e of rest) expect(e.top).toBeGreaterThanOrEqual(subject.bottom - 0.5);
    }
    const [first, second] = [...rows].sort((a, b) => a.row.top - b.row.top);
    expect(second!.row.top).toBeGreaterThanOrEqual(first!.row.bottom - 0.5);
    expect(await driver.executeScript<string[]>(OUTSIDE, ".list-column")).toEqual([]);
    await widthTo(driver, 1280);
    await (await railItem(driver, ru("rail.navDialogs"))).click();
  }, 180000);
});
