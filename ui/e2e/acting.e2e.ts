// Acting on mail in the real window against the real servers: archive by
// key and its Undo, as Dovecot sees them after the replay, a reply taken
// back within the undo delay and then sent (threading, Sent copy), the
// quick reply and its unsent text, keys and clicks made faster than the page
// takes them, search and the message a hit opens at, and renaming a
// correspondent.
import { execFileSync } from "node:child_process";
import { By, Key, type WebDriver, type WebElement } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { accountInput, clickSteady, launch, newHome, removeHome, seedAccount, startPeers, waitFor, type App, type Home, type Peers, type ReceivedMail } from "./harness";
import { button, corpus, decodedText, mail, openConversation, row, rowShown, ru, syncedWait, toast, toasts, uidsOf } from "./mail";

let peers: Peers;
let home: Home;
let app: App;

const ID = {
  archived: "<archive-kept@e2e.example>",
  undone: "<archive-undone@e2e.example>",
  reply: "<reply-base@e2e.example>",
  quick: "<quick-base@e2e.example>",
};

// One correspondent's invoices, a day apart, the one searched for second
// oldest; each long enough that the newest at the top hides the others.
const INVOICES = ["Invoice #1203", "Invoice #4664", "Invoice #5310", "Invoice #7421", "Re: Invoice #9105"];
const invoiceBody = (subject: string) => `Счёт ${subject.replace(/\D/g, "")}: ${"строка счёта, ".repeat(40)}\n\n`.repeat(4);
function invoices(): Record<string, Buffer> {
  const start = Date.now() - 10 * 86_400_000;
  return Object.fromEntries(
    INVOICES.map((subject, i) => [
      `inv-${i}.eml`,
      mail({ subject, from: "Invoice Sender <invoices@example.net>", date: new Date(start + i * 86_400_000), parts: [{ type: "text/plain; charset=utf-8", body: invoiceBody(subject) }] }),
    ]),
  );
}

beforeAll(async () => {
  peers = await startPeers();
  home = newHome();
  const text = (body: string) => [{ type: "text/plain; charset=utf-8", body }];
  const dir = corpus(home, "acting", {
    "01.eml": mail({ subject: "Archive kept", from: "Kept Sender <kept@example.net>", messageId: ID.archived, parts: text("Уберите меня в архив.") }),
    "02.eml": mail({ subject: "Archive undone", from: "Undone Sender <undone@example.net>", messageId: ID.undone, parts: text("Меня вернут.") }),
    "03.eml": mail({ subject: "Reply base", from: "Reply Partner <partner@example.net>", messageId: ID.reply, parts: text("Ответьте мне, пожалуйста.") }),
    "04.eml": mail({ subject: "Quick base", from: "Quick Partner <quick@example.net>", messageId: ID.quick, parts: text("Коротко ответьте.") }),
    "05.eml": mail({ subject: "Годовой отчёт зеленоглазый", from: "Search Sender <search@example.net>", parts: text("Искомое письмо про зеленоглазый отчёт.") }),
    "06.eml": mail({ subject: "Typing one", from: "Typing Partner <typing@example.net>", parts: text("Напишите мне позже.") }),
    "07.eml": mail({ subject: "Typing two", from: "Other Partner <other@example.net>", parts: text("И мне тоже.") }),
    "08.eml": mail({ subject: "Fast hands", from: "Fast Partner <fast@example.net>", parts: text("Отвечайте быстро.") }),
    "09.eml": mail({ subject: "Fast fields", from: "Fields Partner <fields@example.net>", parts: text("Заполните поля.") }),
    ...invoices(),
  });
  await peers.seedDir("INBOX", dir);
  await seedAccount(home, accountInput(peers.info));
  app = await launch(home);
  await row(app.driver, "Search Sender", 90000);
}, 180000);

afterAll(async () => {
  await app?.stop();
  await peers?.stop();
  if (home) removeHome(home);
});

const inbox = (id: string) => uidsOf(peers, "INBOX", id);
const archive = (id: string) => uidsOf(peers, "Archive", id);

/** Sends one key to the page, as typed with nothing in focus but the list. */
async function press(driver: WebDriver, key: string): Promise<void> {
  await driver.executeScript("document.activeElement?.blur?.()");
  await driver.actions().sendKeys(key).perform();
}

function header(m: ReceivedMail, name: string): string | null {
  const head = m.data.split(/\r?\n\r?\n/)[0]!.replace(/\r?\n[ \t]+/g, " ");
  const line = head.split(/\r?\n/).find((l) => l.toLowerCase().startsWith(`${name.toLowerCase()}:`));
  return line ? line.slice(name.length + 1).trim() : null;
}

// Markers in ASCII: a body goes out in whatever transfer encoding suits it.
const received = async (marker: string) => (await peers.smtpReceived()).filter((m) => decodedText(m.data).includes(marker));

describe("archive by key", () => {
  it("moves the conversation on the server", async () => {
    const { driver } = app;
    await clickSteady(driver, await row(driver, "Kept Sender"), "the kept row");
    await press(driver, "e");
    await waitFor("the kept row gone", async () => !(await rowShown(driver, "Kept Sender")), 10000);
    await toast(driver, ru("conversationList.verb.archived"));
    await syncedWait(driver, "the archived message in Dovecot's Archive", async () => (await archive(ID.archived)).length === 1);
    expect(await inbox(ID.archived)).toEqual([]);
    expect(await rowShown(driver, "Kept Sender")).toBe(false);
  }, 90000);

  it("on Undo, says what the server ends up with", async () => {
    const { driver } = app;
    await clickSteady(driver, await row(driver, "Undone Sender"), "the undone row");
    await press(driver, "e");
    await waitFor("the undone row gone", async () => !(await rowShown(driver, "Undone Sender")), 10000);
    const shown = await toast(driver, ru("conversationList.verb.archived"));
    await (await button(shown, ru("common.undo"))).click();
    // The move goes to the server as soon as it is queued: an Undo that
    // comes after the replay is too late and must say so, the row staying
    // gone; one that came first keeps the message in the inbox on the
    // server too. Either way the window and the server agree.
    let refused = false;
    const outcome = await syncedWait(driver, "the window and Dovecot agreeing after Undo", async () => {
      if ((await toasts(driver)).some((t) => t === ru("conversationList.undoFailed"))) refused = true;
      const [inInbox, inArchive, shownNow] = [(await inbox(ID.undone)).length, (await archive(ID.undone)).length, await rowShown(driver, "Undone Sender")];
      if (!refused && inInbox === 1 && inArchive === 0 && shownNow) return "undone";
      if (refused && inArchive === 1 && inInbox === 0 && !shownNow) return "late";
      return null;
    });
    expect(["undone", "late"]).toContain(outcome);
  }, 90000);
});

describe("sending", () => {
  it("Undo within the delay keeps the reply; sent, it arrives threaded with a Sent copy", async () => {
    const { driver } = app;
    await openConversation(driver, "Reply Partner");
    await press(driver, "r");
    const composer = await waitFor("the composer", async () => (await driver.findElements(By.css("fieldset.composer")))[0] ?? null, 20000);
    const subjectField = await composer.findElement(By.css(`input[aria-label="${ru("compose.fieldSubject")}"]`));
    await waitFor("the reply's subject", async () => (await subjectField.getAttribute("value")) === "Re: Reply base", 10000);
    const dialog = await composer.findElement(By.xpath("ancestor::*[@role='dialog']"));
    const marker = `reply-marker-${Date.now()}`;
    const editor = await composer.findElement(By.css(".rich-area [contenteditable=true]"));
    await editor.sendKeys(marker);

    await (await button(dialog, ru("common.send"))).click();
    await waitFor("the countdown", async () => (await dialog.findElements(By.css(".badge[role=status]"))).length > 0, 10000);
    await (await button(dialog, ru("common.undo"))).click();
    await toast(driver, ru("compose.sendCancelled"), 10000);
    // Back to editing: the text still there, Send offered again.
    await button(dialog, ru("common.send"), 5000);
    expect(await editor.getText()).toContain(marker);
    expect(await composer.isEnabled()).toBe(true);

    await (await button(dialog, ru("common.send"))).click();
    await toast(driver, ru("compose.sent"), 20000);
    const [sent, ...more] = await syncedWait(driver, "the reply at the SMTP server", async () => {
      const r = await received(marker);
      return r.length > 0 ? r : null;
    });
    // The cancelled Send never went: one message only.
    expect(more).toHaveLength(0);
    expect(header(sent!, "In-Reply-To")).toBe(ID.reply);
    expect(header(sent!, "References")).toContain(ID.reply);
    const id = header(sent!, "Message-ID");
    expect(id).toBeTruthy();
    await syncedWait(driver, "the Sent copy in Dovecot", async () => (await uidsOf(peers, "Sent", id!)).length === 1);
    expect(await received(marker)).toHaveLength(1);
  }, 120000);

  it("sends a quick reply, its card offering nothing to answer while it goes", async () => {
    const { driver } = app;
    await openConversation(driver, "Quick Partner");
    const text = `quick-marker-${Date.now()}`;
    const area = await driver.findElement(By.css(".quick-reply-text"));
    await area.sendKeys(text, Key.ENTER);
    const local = await waitFor("the card being sent", async () => (await driver.findElements(By.css(".message-card-sending")))[0] ?? null, 10000);
    const head = await local.findElement(By.css(".message-head"));
    if ((await head.getAttribute("aria-expanded")) !== "true") await driver.executeScript("arguments[0].click()", head);
    await waitFor("the card being sent, open", async () => (await local.findElements(By.css(".message-body"))).length > 0, 5000);
    const frame = await waitFor("the sent text's frame", async () => (await local.findElements(By.css("iframe.message-frame")))[0] ?? null, 5000);
    expect(await frame.getAttribute("srcdoc")).toContain(text);
    const labels = await driver.executeScript<string[]>(
      "return [...arguments[0].querySelectorAll('button')].flatMap(b => [b.textContent.trim(), b.getAttribute('aria-label') ?? ''])",
      local,
    );
    for (const no of [ru("common.reply"), ru("common.replyAll"), ru("common.forward")]) expect(labels).not.toContain(no);
    expect(await area.getAttribute("value")).toBe("");
    const [sent] = await syncedWait(driver, "the quick reply at the SMTP server", async () => {
      const r = await received(text);
      return r.length > 0 ? r : null;
    });
    expect(header(sent!, "In-Reply-To")).toBe(ID.quick);
    expect(header(sent!, "To")).toContain("quick@example.net");
  }, 90000);
});

describe("the quick reply's unsent text", () => {
  const box = (driver: WebDriver) => driver.findElement(By.css(".quick-reply-text"));
  const railItem = (driver: WebDriver, label: string) =>
    waitFor(`the rail's ${label}`, () =>
      driver.executeScript<WebElement | null>(
        "return [...document.querySelectorAll('.rail .rail-item')].find(b => b.querySelector('.rail-label')?.textContent.trim() === arguments[0]) ?? null",
        label,
      ),
    );

  it("stays with its conversation through other conversations and screens, until cleared", async () => {
    const { driver } = app;
    const typed = "Half a reply, to be finished later";
    await openConversation(driver, "Typing Partner");
    await (await box(driver)).sendKeys(typed);
    await openConversation(driver, "Other Partner");
    expect(await (await box(driver)).getAttribute("value")).toBe("");
    // The drafts screen has no conversation view: the view goes and comes anew.
    await (await railItem(driver, ru("rail.navDrafts"))).click();
    await waitFor("the drafts screen", async () => (await driver.findElements(By.css("[data-screen=DraftsScreen]"))).length > 0, 10000);
    await (await railItem(driver, ru("rail.navDialogs"))).click();
    await openConversation(driver, "Typing Partner");
    expect(await (await box(driver)).getAttribute("value")).toBe(typed);
    // Emptied by hand, it stays empty.
    await (await box(driver)).sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await openConversation(driver, "Other Partner");
    await openConversation(driver, "Typing Partner");
    expect(await (await box(driver)).getAttribute("value")).toBe("");
    expect(await received(typed)).toEqual([]);
  }, 120000);
});

describe("keys and clicks made faster than the page takes them", () => {
  // The person's own input through the X server, as a hand makes it: xdotool
  // types and clicks with no pause between, into the window as it is.
  const xdotool = (...args: string[]) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 30000 }).trim();
  const windowId = () => xdotool("search", "--onlyvisible", "--name", "^ostrakon$").split("\n")[0]!;
  const centre = (driver: WebDriver, el: WebElement) =>
    driver.executeScript<{ x: number; y: number }>(
      "const r = arguments[0].getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }",
      el,
    );
  const clickAt = async (driver: WebDriver, el: WebElement) => {
    const { x, y } = await centre(driver, el);
    return ["mousemove", "--window", windowId(), String(x), String(y), "click", "1"];
  };
  const typed = (text: string) => ["type", "--delay", "1", text];
  // A page busy with each key (a long conversation laid out, a loaded
  // machine): the keys pile up behind, the clicks do not.
  const slowKeys = (driver: WebDriver, on: boolean) =>
    driver.executeScript(
      `if (arguments[0]) { window.__slowKey = () => { const end = performance.now() + 25; while (performance.now() < end); };
         window.addEventListener("keydown", window.__slowKey, true); }
       else window.removeEventListener("keydown", window.__slowKey, true);`,
      on,
    );
  const composers = async (driver: WebDriver) => (await driver.findElements(By.css("fieldset.composer"))).length;

  it("a quick reply sent at once after its last key goes whole, and no key acts on the list", async () => {
    const { driver } = app;
    await openConversation(driver, "Fast Partner");
    const area = await driver.findElement(By.css(".quick-reply-text"));
    const send = await button(await driver.findElement(By.css(".quick-reply")), ru("common.send"));
    const words = `fast reply ${Date.now()}, all words here and more.`;
    xdotool(...(await clickAt(driver, area)));
    await slowKeys(driver, true);
    try {
      const click = await clickAt(driver, send);
      xdotool(...typed(words));
      xdotool(...click);
      // Nothing else may touch the window until the page has met it all
      // (the sync below clicks through the driver, past the X server).
      await waitFor("the quick reply gone out of its box", async () => (await area.getAttribute("value")) === "", 60000);
      const [sent] = await syncedWait(driver, "the quick reply at the SMTP server", async () => {
        const r = await received("fast reply");
        return r.length > 0 ? r : null;
      });
      expect(decodedText(sent!.data)).toContain(words);
    } finally {
      await slowKeys(driver, false);
    }
    expect(await area.getAttribute("value")).toBe("");
    expect(await composers(driver)).toBe(0);
    // Archived by a stray "e", it would have left the list at once.
    const rows = await Promise.all((await driver.findElements(By.css(".conv-row"))).map((r) => r.getText()));
    expect(rows.some((r) => r.includes("Fast Partner"))).toBe(true);
  }, 120000);

  it("words typed into one field and then another, and Send, each land where they were typed", async () => {
    const { driver } = app;
    await openConversation(driver, "Fields Partner");
    await press(driver, "r");
    const form = await waitFor("the reply composer", async () => (await driver.findElements(By.css("fieldset.composer")))[0] ?? null, 20000);
    const subject = await form.findElement(By.css(`input[aria-label="${ru("compose.fieldSubject")}"]`));
    await waitFor("the reply's subject", async () => (await subject.getAttribute("value")) === "Re: Fast fields", 10000);
    const editor = await form.findElement(By.css(".rich-area [contenteditable=true]"));
    const dialog = await form.findElement(By.xpath("ancestor::*[@role='dialog']"));
    const send = await button(dialog, ru("common.send"));
    const body = `Body words ${Date.now()} in their place.`;
    await slowKeys(driver, true);
    try {
      // One xdotool each: a click chained after "type" never reaches the window.
      const [toSubject, toEditor, toSend] = [await clickAt(driver, subject), await clickAt(driver, editor), await clickAt(driver, send)];
      xdotool(...toSubject);
      xdotool("key", "End", ...typed(" and more"));
      xdotool(...toEditor);
      xdotool(...typed(body));
      xdotool(...toSend);
      await waitFor("the composer closed", async () => (await composers(driver)) === 0, 60000);
      const [sent] = await syncedWait(driver, "the reply at the SMTP server", async () => {
        const r = await received("Body words");
        return r.length > 0 ? r : null;
      });
      expect(header(sent!, "Subject")).toBe("Re: Fast fields and more");
      expect(decodedText(sent!.data)).toContain(body);
    } finally {
      await slowKeys(driver, false);
    }
  }, 120000);
});

describe("search and correspondents", () => {
  it("a hit opens its conversation at its own message, open and in view", async () => {
    const { driver } = app;
    await row(driver, "Invoice Sender");
    await (await button(driver, ru("common.search"))).click();
    const field = await waitFor("the search field", async () => (await driver.findElements(By.css(".search-field")))[0] ?? null, 10000);
    await field.sendKeys("4664");
    const hit = await waitFor(
      "the invoice among the hits",
      async () => {
        for (const h of await driver.findElements(By.css(".search-hit"))) if ((await h.getText()).includes("Invoice #4664")) return h;
        return null;
      },
      20000,
    );
    await hit.click();
    const cardOf = `return [...document.querySelectorAll('.conversation-column .message-card')].map((c) => {
      const r = c.getBoundingClientRect(), t = c.closest('.timeline').getBoundingClientRect();
      return { text: c.textContent, open: !!c.querySelector('.message-body'), top: r.top, bottom: r.bottom, viewTop: t.top, viewBottom: t.bottom };
    });`;
    type Shown = { text: string; open: boolean; top: number; bottom: number; viewTop: number; viewBottom: number };
    await waitFor("the invoices open", async () => (await driver.executeScript<Shown[]>(cardOf)).length === INVOICES.length, 20000);
    // The searched one is the only one open, its top in the timeline's view.
    await waitFor(
      "the hit's own message open and in view",
      async () => {
        const cards = await driver.executeScript<Shown[]>(cardOf);
        const open = cards.filter((c) => c.open);
        const found = cards.find((c) => c.text.includes("4664"));
        const inView = !!found && found.top >= found.viewTop - 1 && found.top < found.viewBottom - 40;
        if (open.length === 1 && open[0] === found && inView) return true;
        throw new Error(`open: ${JSON.stringify(open.map((c) => c.text.slice(-80)))}; hit at ${found?.top} in ${found?.viewTop}..${found?.viewBottom}`);
      },
      20000,
    );
  });


  it("finds a message by a word of it and opens its conversation", async () => {
    const { driver } = app;
    await (await button(driver, ru("common.search"))).click();
    const field = await waitFor("the search field", async () => (await driver.findElements(By.css(".search-field")))[0] ?? null, 10000);
    await field.sendKeys("зеленоглазый");
    const hit = await waitFor(
      "the seeded message among the hits",
      async () => {
        for (const h of await driver.findElements(By.css(".search-hit"))) if ((await h.getText()).includes("Годовой отчёт")) return h;
        return null;
      },
      20000,
    );
    await hit.click();
    await waitFor("its conversation open", async () => (await driver.findElements(By.css(".conversation-name"))).length > 0 && (await driver.findElement(By.css(".conversation-name")).getText()) === "Search Sender", 10000);
  });

  it("renames a correspondent in the card, the list and the conversation", async () => {
    const { driver } = app;
    await openConversation(driver, "Search Sender");
    await driver.findElement(By.css(".conversation-person")).click();
    const card = await waitFor("the correspondent's card", async () => (await driver.findElements(By.css(".identity-card")))[0] ?? null, 10000);
    await card.findElement(By.css(".identity-name")).click();
    const input = await card.findElement(By.css(".identity-rename input"));
    await input.clear();
    await input.sendKeys("Искатель Новый", Key.ENTER);
    await waitFor("the card's new name", async () => (await card.findElement(By.css(".identity-name")).getText()).includes("Искатель Новый"), 10000);
    await card.findElement(By.xpath("ancestor::*[@role='dialog']//button[contains(@class,'modal-close')]")).click();
    await row(driver, "Искатель Новый", 10000);
    // Rows not yet drawn again since the rename may still show the old name
    // until the reload that follows it.
    await waitFor("no row under the old name", async () => !(await rowShown(driver, "Search Sender")), 10000);
    expect(await driver.findElement(By.css(".conversation-name")).getText()).toBe("Искатель Новый");
  });
});
