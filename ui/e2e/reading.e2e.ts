// Reading what senders send, in the real window: legacy charsets, a body
// that tries to run code, a message's own inline pictures shown at once and
// remote ones held back until asked for, links by scheme, the frame sized to
// its body, a conversation opened with only its last message's frame, and
// attachments that would run something refused on Open.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { By, type WebElement } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { accountInput, launch, newHome, removeHome, seedAccount, startPeers, waitFor, type App, type Home, type Peers } from "./harness";
import { button, canaryCert, corpus, encode, frameOf, inFrame, installRecorder, mail, openConversation, png, row, rowShown, ru, toast, toasts, type Recorder } from "./mail";

let peers: Peers;
let home: Home;
let app: App;
let recorder: Recorder;
let canary: string;

const CP1251_TEXT = "Съешь же ещё этих мягких французских булок, да выпей чаю. Ёлка!";
const KOI8_TEXT = "Широкая электрификация южных губерний даст мощный толчок подъёму сельского хозяйства. Ёж.";
const INLINE_ID = "own-picture@e2e.example";
const INLINE_PX = 12;
const MARKER = () => join(home.root, "attachment-ran");
const THREAD = ["Первое письмо цепочки.", "Второе письмо цепочки.", "Третье письмо цепочки.", "Последнее письмо цепочки."];

function hostileHtml(base: string): string {
  const post = (href: string) => `parent.postMessage({type:'ostrakon:link',href:'${href}'},'*')`;
  const run = (what: string) => `window.__ran='${what}';fetch('${base}/${what}');${post(`mailto:${what}@evil.example`)}`;
  return `<html><body onload="${run("onload")}">
<p>Враждебное письмо.</p>
<script>${run("script")}</script>
<img src="cid:missing" onerror="${run("onerror")}">
<svg onload="${run("svg")}"><rect width="5" height="5"/></svg>
<iframe src="${base}/iframe"></iframe>
<iframe srcdoc="<script>parent.${run("nested")}</script>"></iframe>
<object data="${base}/object"></object>
<form action="${base}/form"><input autofocus onfocus="${run("onfocus")}"></form>
<meta http-equiv="refresh" content="0;url=${base}/refresh">
</body></html>`;
}

beforeAll(async () => {
  peers = await startPeers();
  canary = peers.info.canary.base;
  home = newHome();
  recorder = installRecorder(home, ["https", "http", "mailto", "tel"]);
  home.env.OSTRAKON_TEST_TRUST_LOCALHOST_CERT = canaryCert(peers.info);
  const long = Array.from({ length: 60 }, (_, i) => `<p>Абзац ${i + 1} длинного письма.</p>`).join("\n");
  const dir = corpus(home, "reading", {
    "01-cp1251.eml": mail({
      subject: "",
      rawSubject: `=?windows-1251?B?${encode("Письмо в windows-1251", "windows-1251").toString("base64")}?=`,
      from: "Win Sender <win1251@example.net>",
      parts: [{ type: "text/plain; charset=windows-1251", body: encode(CP1251_TEXT, "windows-1251") }],
    }),
    "02-koi8.eml": mail({
      subject: "",
      rawSubject: `=?koi8-r?B?${encode("Письмо в KOI8-R", "koi8-r").toString("base64")}?=`,
      from: "Koi Sender <koi8@example.net>",
      parts: [{ type: "text/html; charset=koi8-r", body: encode(`<p>${KOI8_TEXT}</p>`, "koi8-r") }],
    }),
    "03-hostile.eml": mail({ subject: "Hostile", from: "Mallory <mallory@example.com>", parts: [{ type: "text/html; charset=utf-8", body: hostileHtml(canary) }] }),
    "04-images.eml": mail({
      subject: "Pictures",
      from: "Picture Sender <pics@example.net>",
      related: true,
      parts: [
        {
          type: "text/html; charset=utf-8",
          body: `<p>Картинки ниже.</p><img src="cid:${INLINE_ID}" alt="own"><img src="${canary}/pixel.png?from=mail" width="20" height="20" alt="pixel">`,
        },
        { type: "image/png", body: png(INLINE_PX), filename: "own.png", contentId: INLINE_ID },
      ],
    }),
    "05-links.eml": mail({
      subject: "Links",
      from: "Link Sender <links@example.net>",
      parts: [
        {
          type: "text/html; charset=utf-8",
          body: `<p>Ссылки:</p>
<p><a href="javascript:parent.postMessage({type:'ostrakon:link',href:'mailto:js@evil.example'},'*')">js</a></p>
<p><a href="tel:+70000000000">tel</a></p>
<p><a href="mailto:friend@example.org?subject=Hi">mail</a></p>
<p><a href="https://example.org/docs/page?x=1">web</a></p>`,
        },
      ],
    }),
    "06-long.eml": mail({ subject: "Long", from: "Long Sender <long@example.net>", parts: [{ type: "text/html; charset=utf-8", body: long }] }),
    "07-files.eml": mail({
      subject: "Files",
      from: "Files Sender <files@example.net>",
      parts: [
        { type: "text/plain; charset=utf-8", body: "Вложения." },
        { type: "application/x-desktop", filename: "launcher.desktop", body: `[Desktop Entry]\nType=Application\nName=x\nExec=touch ${join(home.root, "attachment-ran")}\n` },
        { type: "application/java-archive", filename: "tool.jar", body: Buffer.concat([Buffer.from("PK\x03\x04", "latin1"), Buffer.alloc(64)]) },
      ],
    }),
    ...Object.fromEntries(
      THREAD.map((text, i) => [
        `08-thread-${i}.eml`,
        mail({ subject: "Thread", from: "Thread Sender <thread@example.net>", date: new Date(Date.UTC(2026, 10, 2, 9 + i)), parts: [{ type: "text/html; charset=utf-8", body: `<p>${text}</p>` }] }),
      ]),
    ),
  });
  await peers.seedDir("INBOX", dir);
  await seedAccount(home, accountInput(peers.info));
  app = await launch(home);
  await row(app.driver, "Files Sender", 90000);
}, 180000);

afterAll(async () => {
  await app?.stop();
  await peers?.stop();
  if (home) removeHome(home);
});

interface Picture {
  alt: string;
  /** Its natural width once decoded, else -1. */
  w: number;
  local: boolean;
}

/** The images of a frame's document, as decoded so far. */
const pictures = (frame: WebElement) =>
  inFrame<Picture[]>(
    app.driver,
    frame,
    "return [...document.images].map(i => ({ alt: i.alt, w: i.complete && i.naturalWidth > 0 ? i.naturalWidth : -1, local: !/^https?:/.test(i.currentSrc || i.src), src: (i.getAttribute('src') || '').slice(0, 40) }))",
  );

/** The message's own picture once decoded. */
async function ownPicture(frame: WebElement): Promise<{ w: number; local: boolean } | null> {
  const own = (await pictures(frame)).find((p) => p.alt === "own" && p.w > 0);
  return own ? { w: own.w, local: own.local } : null;
}

/** Waits for the frame's own script to have reported the body's height: it ran, so the document is in place. */
async function settled(frame: WebElement): Promise<void> {
  await waitFor("the frame reporting its height", async () => (await frame.getCssValue("height")) !== "60px", 20000);
}

describe("a message's body", () => {
  it.each([
    ["windows-1251", "Win Sender", "Письмо в windows-1251", CP1251_TEXT],
    ["KOI8-R", "Koi Sender", "Письмо в KOI8-R", KOI8_TEXT],
  ])("in %s reads right, subject and body", async (_charset, sender, subject, text) => {
    const { driver } = app;
    const card = await openConversation(driver, sender);
    expect(await card.findElement(By.css(".message-meta")).getText()).toContain(subject);
    const frame = await frameOf(card);
    await settled(frame);
    expect(await inFrame<string>(driver, frame, "return document.body.innerText")).toContain(text);
  });

  it("runs nothing a hostile message carries and reaches no server", async () => {
    const { driver } = app;
    const card = await openConversation(driver, "Mallory");
    const frame = await frameOf(card);
    await settled(frame);
    const seen = await inFrame<{ ran: unknown; text: string }>(driver, frame, "return { ran: window.__ran ?? null, text: document.body.innerText }");
    expect(seen.text).toContain("Враждебное письмо.");
    expect(seen.ran).toBeNull();
    // Whatever it tried would have asked for a link or a page: neither came.
    expect(await driver.findElements(By.css("[role=dialog]"))).toHaveLength(0);
    expect(recorder.urls()).toEqual([]);
    expect(await peers.canaryRequests()).toEqual([]);
    expect(await rowShown(driver, "Mallory")).toBe(true);
  });

  it("shows its own inline picture at once and loads a remote one only after Show images", async () => {
    const { driver } = app;
    const card = await openConversation(driver, "Picture Sender");
    const frame = await frameOf(card);
    await settled(frame);
    // The picture from the message's own part, decoded inside the frame.
    const own = () => ownPicture(frame);
    expect(await waitFor("the inline picture decoded", own, 20000).catch(async (e) => Promise.reject(new Error(`${e} ${JSON.stringify(await pictures(frame))}`)))).toEqual({
      w: INLINE_PX,
      local: true,
    });
    await waitFor("the blocked-images note", async () => (await card.getText()).includes(ru("messageCard.imagesBlocked", { n: 1 })), 10000);
    expect(await peers.canaryRequests()).toEqual([]);
    await (await button(card, ru("messageCard.showImages"))).click();
    const requests = await waitFor(
      "the image's request at the canary",
      async () => {
        const r = await peers.canaryRequests();
        return r.some((q) => q.startsWith("GET /pixel.png?from=mail ")) ? r : null;
      },
      30000,
    );
    expect(requests.every((q) => q.startsWith("GET /pixel.png")), requests.join("\n")).toBe(true);
    expect(await card.getText()).not.toContain(ru("messageCard.imagesBlocked", { n: 1 }));
    // The frame was rebuilt with images allowed: its own picture is still there.
    const again = await frameOf(card);
    expect(await waitFor("the inline picture after Show images", () => ownPicture(again), 20000)).toEqual({ w: INLINE_PX, local: true });
  });

  it("sizes its frame to the body", async () => {
    const { driver } = app;
    const card = await openConversation(driver, "Long Sender");
    const frame = await frameOf(card);
    await settled(frame);
    const body = await inFrame<number>(driver, frame, "return document.body.scrollHeight");
    expect(body).toBeGreaterThan(600);
    await waitFor(
      `the frame as tall as its body (${body}px)`,
      async () => Math.abs((await frame.getRect()).height - body) <= 8,
      10000,
    );
  });
});

describe("opening a conversation", () => {
  /** The open conversation's cards: which one is expanded, and which ones hold a frame or a body. */
  const cards = () =>
    app.driver.executeScript<{ id: string; expanded: boolean; frame: boolean; body: boolean }[]>(
      "return [...document.querySelectorAll('.conversation-column .message-card')].map(c => ({ id: c.dataset.messageId, expanded: c.querySelector('.message-head').getAttribute('aria-expanded') === 'true', frame: !!c.querySelector('iframe'), body: !!c.querySelector('.message-body') }))",
    );

  async function openThread(): Promise<{ text: string; height: number; cards: Awaited<ReturnType<typeof cards>> }> {
    const card = await openConversation(app.driver, "Thread Sender");
    const frame = await frameOf(card);
    await settled(frame);
    const text = await waitFor("the expanded message's text in its frame", async () => {
      const t = await inFrame<string>(app.driver, frame, "return document.body.textContent");
      return t.includes(THREAD[3]!) ? t : null;
    }, 20000);
    return { text, height: (await frame.getRect()).height, cards: await cards() };
  }

  it("shows the last message's body, the others collapsed with no frame, and the same again when reopened", async () => {
    const first = await openThread();
    expect(first.cards).toHaveLength(THREAD.length);
    expect(first.cards.map((c) => c.expanded)).toEqual([false, false, false, true]);
    expect(first.cards.slice(0, 3).map((c) => c.frame || c.body)).toEqual([false, false, false]);
    for (const earlier of THREAD.slice(0, 3)) expect(first.text).not.toContain(earlier);

    await openConversation(app.driver, "Long Sender");
    const again = await openThread();
    expect(again.cards).toEqual(first.cards);
    expect(again.text).toBe(first.text);
    expect(Math.abs(again.height - first.height)).toBeLessThanOrEqual(1);
  });
});

describe("links in a message", () => {
  it("open the web after a confirmation, mail at once, other schemes not at all", async () => {
    const { driver } = app;
    const card = await openConversation(driver, "Link Sender");
    const frame = await frameOf(card);
    await settled(frame);
    // By their text: what the sanitizer leaves of a link is up to it.
    const click = async (text: string) => {
      await driver.switchTo().frame(frame);
      try {
        await driver.findElement(By.xpath(`//*[text()='${text}']`)).click();
      } finally {
        await driver.switchTo().defaultContent();
      }
    };
    // The frame hands links over in order: once the mail link arrives, the
    // two clicked before it have been dealt with.
    await click("js");
    await click("tel");
    await click("mail");
    await waitFor("the mail link at its handler", () => recorder.urls().length > 0, 20000);
    expect(recorder.urls()).toEqual(["mailto:friend@example.org?subject=Hi"]);
    expect(await driver.findElements(By.css("[role=dialog]"))).toHaveLength(0);

    await click("web");
    // WebDriver reads no text of an element still fading in: wait for the host to show.
    const dialog = await waitFor(
      "the link dialog naming example.org",
      async () => {
        for (const d of await driver.findElements(By.css("[role=dialog]"))) if ((await d.getText()).includes("example.org")) return d;
        return null;
      },
      20000,
    );
    expect(recorder.urls()).toHaveLength(1);
    await (await button(dialog, ru("messageBody.openHost", { host: "example.org" }))).click();
    await waitFor("the web link at its handler", () => recorder.urls().length > 1, 20000);
    expect(recorder.urls()).toEqual(["mailto:friend@example.org?subject=Hi", "https://example.org/docs/page?x=1"]);
  });
});

describe("attachments", () => {
  it.each([["launcher.desktop"], ["tool.jar"]])("Open refuses %s and runs nothing", async (name) => {
    const { driver } = app;
    const card = await openConversation(driver, "Files Sender");
    const attachment = await waitFor(
      `the ${name} row`,
      async () => {
        for (const r of await card.findElements(By.css(".attachment-row"))) if ((await r.getText()).includes(name)) return r;
        return null;
      },
      30000,
    );
    const before = recorder.urls().length;
    await (await button(attachment, ru("messageCard.open"))).click();
    const shown = await toast(driver, ru("messageCard.openFailed"), 30000);
    expect(await shown.getText()).toContain("refusing to open an executable file");
    expect(existsSync(MARKER())).toBe(false);
    expect(recorder.urls()).toHaveLength(before);
    // Each refusal has its own toast; the next case waits for a fresh one.
    await (await button(shown, "Скрыть")).click();
    await waitFor("the toast gone", async () => !(await toasts(driver)).some((t) => t.includes(ru("messageCard.openFailed"))), 10000);
  });
});
