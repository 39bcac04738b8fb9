// Writing a new message in the real window against the real servers: a send
// withdrawn from the toast after the composer closed never reaches the SMTP
// server and leaves its draft; that draft, saved on the server and sent from
// the drafts list, arrives once and leaves no draft behind, locally or in
// Dovecot's Drafts. A forward carries the source's attachment byte for byte.
// A mail link followed while a composer is open opens the link's own
// message. Words typed right after asking for a composer, with no pause,
// land in the field each kind of message starts in; a press beside the
// fields never leaves the focus nowhere.
// A message the server refuses for good is never told as sent: it
// fails at once with its reason, and its copy in the conversation looks
// failed.
import { By, Key, type WebDriver, type WebElement } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { accountInput, launch, newHome, openLinkInRunningApp, removeHome, seed, seedAccount, startPeers, waitFor, type App, type Home, type Peers } from "./harness";
import { button, corpus, decodedText, mail, openConversation, row, ru, syncedWait, syncPass, toast, toasts, uidsWith } from "./mail";

let peers: Peers;
let home: Home;
let app: App;

// Long enough to close the composer and reach the toast's Undo on a loaded
// machine; one of the delays the settings offer.
const DELAY_S = 10;
const STAMP = Date.now().toString(36);
const SUBJECT = `Undo after closing ${STAMP}`;
// ASCII: a body goes out in whatever transfer encoding suits it.
const MARKER = `compose-marker-${STAMP}`;
const TO = "bob@example.org";
// A file with every byte value, line ends of both kinds among them: what
// arrives must be these bytes exactly.
const REPORT_NAME = "report-277.pdf";
const REPORT_BYTES = Buffer.from(Array.from({ length: 5000 }, (_, i) => (i % 7 === 0 ? 10 : i % 11 === 0 ? 13 : (i * 37) % 256)));
const REPORT_SUBJECT = `Report 277 ${STAMP}`;

beforeAll(async () => {
  peers = await startPeers();
  home = newHome();
  const dir = corpus(home, "composing", {
    "01.eml": mail({ subject: "Hello", from: "Greeter <greeter@example.net>", parts: [{ type: "text/plain; charset=utf-8", body: "Привет." }] }),
    "03.eml": mail({ subject: "Typed at once", from: "Rita <rita@example.net>", parts: [{ type: "text/plain; charset=utf-8", body: "Rita asks." }] }),
    "04.eml": mail({ subject: "Typed to all", from: "Ralph <ralph@example.net>", to: "Alice <alice@example.org>, Dan <dan@example.net>", parts: [{ type: "text/plain; charset=utf-8", body: "Ralph asks." }] }),
    "05.eml": mail({ subject: "Another topic", from: "Tom <tom@example.net>", parts: [{ type: "text/plain; charset=utf-8", body: "Tom asks." }] }),
    "02.eml": mail({
      subject: REPORT_SUBJECT,
      from: "Reporter <reporter@example.net>",
      parts: [
        { type: "text/plain; charset=utf-8", body: "Отчёт во вложении." },
        { type: "application/pdf", filename: REPORT_NAME, body: REPORT_BYTES },
      ],
    }),
  });
  await peers.seedDir("INBOX", dir);
  await seedAccount(home, accountInput(peers.info));
  const settings = JSON.parse(await seed(home, "get_settings", {})) as Record<string, unknown>;
  await seed(home, "update_settings", { settings: { ...settings, sendDelaySecs: DELAY_S } });
  app = await launch(home);
  await row(app.driver, "Greeter", 90000);
}, 180000);

afterAll(async () => {
  await app?.stop();
  await peers?.stop();
  if (home) removeHome(home);
});

const received = async () => (await peers.smtpReceived()).filter((m) => decodedText(m.data).includes(MARKER));
const onServer = (mailbox: string) => uidsWith(peers, mailbox, "Subject", SUBJECT);

async function composer(driver: WebDriver, mode: string): Promise<{ dialog: WebElement; form: WebElement }> {
  const form = await waitFor(`the composer (${mode})`, async () => (await driver.findElements(By.css(`fieldset.composer[data-mode=${mode}]`)))[0] ?? null, 20000);
  return { dialog: await form.findElement(By.xpath("ancestor::*[@role='dialog']")), form };
}

const field = (form: WebElement, key: string) => form.findElement(By.css(`input[aria-label="${ru(key)}"]`));
const editor = (form: WebElement) => form.findElement(By.css(".rich-area [contenteditable=true]"));
const gone = (driver: WebDriver, what: string) =>
  waitFor(`the ${what} closed`, async () => (await driver.findElements(By.css("fieldset.composer"))).length === 0, 20000);

/** Goes to the rail's entry `label` of the places across accounts. */
async function go(driver: WebDriver, label: string): Promise<void> {
  const item = await waitFor(
    `the rail's "${label}"`,
    () =>
      driver.executeScript<WebElement | null>(
        "return [...document.querySelectorAll('.rail .rail-item')].find(b => (b.querySelector('.rail-label')?.textContent ?? b.title) === arguments[0]) ?? null",
        label,
      ),
    10000,
  );
  await item.click();
}

/** The drafts screen's rows holding the subject, read afresh. */
async function draftRows(driver: WebDriver): Promise<WebElement[]> {
  // Through another screen: the drafts screen loads its list when it opens.
  await go(driver, ru("rail.navDialogs"));
  await waitFor("the conversation list", async () => (await driver.findElements(By.css("[data-screen=ConversationList]"))).length > 0, 10000);
  await go(driver, ru("rail.navDrafts"));
  return waitFor(
    "the drafts screen loaded",
    async () => {
      const screen = (await driver.findElements(By.css("[data-screen=DraftsScreen]")))[0];
      if (!screen) return null;
      const rows = await screen.findElements(By.css(".draft-row"));
      if (rows.length === 0 && (await screen.findElements(By.css(".list-empty"))).length === 0) return null;
      const ours: WebElement[] = [];
      for (const r of rows) if ((await r.getText()).includes(SUBJECT)) ours.push(r);
      return { ours };
    },
    20000,
  ).then((r) => r.ours);
}

describe("a new message", () => {
  it("withdrawn from the toast after the composer closed, never goes and keeps its draft", async () => {
    const { driver } = app;
    await (await button(driver, ru("conversationList.newMessage"))).click();
    const { dialog, form } = await composer(driver, "new");
    await (await field(form, "compose.fieldTo")).sendKeys(TO, Key.ENTER);
    await waitFor("the recipient's chip", async () => (await form.findElements(By.css(`.chip[data-recipient="${TO}"]`))).length === 1, 5000);
    await (await field(form, "compose.fieldSubject")).sendKeys(SUBJECT);
    await (await editor(form)).sendKeys(MARKER);
    await waitFor("the autosaved draft", async () => (await dialog.getText()).includes(ru("compose.draftSaved")), 20000);

    await (await button(dialog, ru("common.send"))).click();
    await waitFor("the countdown", async () => (await dialog.findElements(By.css(".badge[role=status]"))).length > 0, 10000);
    const sendsAt = Date.now() + DELAY_S * 1000;
    await (await button(dialog, ru("common.close"))).click();
    await gone(driver, "composer");
    const sending = await toast(driver, ru("compose.sending"), 5000);
    await (await button(sending, ru("common.undo"))).click();
    await toast(driver, ru("compose.sendCancelled"), 10000);

    // Past the send time and through a full pass (which drains the outbox),
    // nothing went, and the window never said it had.
    let saidSent = false;
    const sentShown = async () => {
      if ((await toasts(driver)).includes(ru("compose.sent"))) saidSent = true;
    };
    await waitFor(
      "the send time passed",
      async () => {
        await sentShown();
        return Date.now() > sendsAt + 3000;
      },
      DELAY_S * 1000 + 10000,
    );
    await syncPass(driver);
    await sentShown();
    expect(await received()).toEqual([]);
    expect(saidSent).toBe(false);

    // The autosaved draft is still there and opens with what was written.
    const [draft, ...more] = await draftRows(driver);
    expect(draft, "the draft in the drafts list").toBeTruthy();
    expect(more).toHaveLength(0);
    await draft!.click();
    const edit = await composer(driver, "edit");
    await waitFor("the draft's subject", async () => (await (await field(edit.form, "compose.fieldSubject")).getAttribute("value")) === SUBJECT, 10000);
    await waitFor("the draft's text", async () => (await (await editor(edit.form)).getText()).includes(MARKER), 10000);
    expect(await edit.form.findElements(By.css(`.chip[data-recipient="${TO}"]`))).toHaveLength(1);
  }, 120000);

  it("sent from the drafts list, arrives once and leaves no draft, locally or on the server", async () => {
    const { driver } = app;
    // Still in the draft opened above: an edit closed at once (before the
    // autosave) is saved and uploaded to the server's Drafts.
    const edit = await composer(driver, "edit");
    await (await field(edit.form, "compose.fieldSubject")).sendKeys(" ещё", Key.ESCAPE);
    await gone(driver, "draft's composer");
    await syncedWait(driver, "the draft in Dovecot's Drafts", async () => (await onServer("Drafts")).length === 1);
    // The saved edit replaced the draft: still one.
    expect(await draftRows(driver)).toHaveLength(1);

    const [draft] = await draftRows(driver);
    await draft!.click();
    const again = await composer(driver, "edit");
    await waitFor("the edited subject", async () => (await (await field(again.form, "compose.fieldSubject")).getAttribute("value")) === `${SUBJECT} ещё`, 10000);
    expect(await (await editor(again.form)).getText()).toContain(MARKER);
    await (await button(again.dialog, ru("common.send"))).click();
    await toast(driver, ru("compose.sent"), DELAY_S * 1000 + 20000);
    await gone(driver, "composer");

    const [sent] = await syncedWait(driver, "the message at the SMTP server", async () => {
      const r = await received();
      return r.length > 0 ? r : null;
    });
    expect(sent!.to).toEqual([TO]);
    await syncedWait(driver, "the draft gone from Dovecot's Drafts", async () => (await onServer("Drafts")).length === 0);
    expect(await draftRows(driver)).toEqual([]);
    // Another pass sends nothing twice.
    await syncPass(driver);
    expect(await received()).toHaveLength(1);
  }, 150000);
});

/** The bytes of the attachment `name` of a received message, its base64 undone. */
function attachmentOf(raw: string, name: string): Buffer | null {
  for (const part of raw.split(/\r?\n--[^\r\n]*/)) {
    const split = part.search(/\r?\n\r?\n/);
    if (split < 0) continue;
    const head = part.slice(0, split);
    if (!head.includes(`filename="${name}"`)) continue;
    if (!/content-transfer-encoding:\s*base64/i.test(head)) throw new Error(`${name} is not in base64: ${head}`);
    return Buffer.from(part.slice(split).replace(/\s+/g, ""), "base64");
  }
  return null;
}

describe("a forward", () => {
  it("carries the source's attachment, shown in the composer, and it arrives byte for byte", async () => {
    const { driver } = app;
    await go(driver, ru("rail.navDialogs"));
    const card = await openConversation(driver, REPORT_SUBJECT);
    await (await button(card, ru("common.forward"), 60000)).click();
    const { dialog, form } = await composer(driver, "forward");
    await waitFor(
      "the forwarded file in the composer",
      async () => (await driver.executeScript<string[]>("return [...arguments[0].querySelectorAll('.attachment-row')].map(r => r.firstElementChild.textContent)", form)).includes(REPORT_NAME),
      60000,
    );
    // Removable like any new attachment.
    await button(form, ru("compose.removeAttachment", { name: REPORT_NAME }), 60000);
    await (await field(form, "compose.fieldTo")).sendKeys(TO, Key.ENTER);
    await waitFor("the recipient's chip", async () => (await form.findElements(By.css(`.chip[data-recipient="${TO}"]`))).length === 1, 60000);
    await (await button(dialog, ru("common.send"))).click();
    await toast(driver, ru("compose.sent"), DELAY_S * 1000 + 60000);

    const [sent] = await syncedWait(driver, "the forward at the SMTP server", async () => {
      const r = (await peers.smtpReceived()).filter((m) => decodedText(m.data).includes(`Fwd: ${REPORT_SUBJECT}`));
      return r.length > 0 ? r : null;
    });
    expect(sent!.to).toEqual([TO]);
    const bytes = attachmentOf(sent!.data, REPORT_NAME);
    expect(bytes, "the attachment in the sent message").not.toBeNull();
    expect(bytes!.equals(REPORT_BYTES)).toBe(true);
  }, 240000);
});

describe("a mail link", () => {
  it("followed while a composer is open, opens the link's own message", async () => {
    const { driver } = app;
    await go(driver, ru("rail.navDialogs"));
    await (await button(driver, ru("conversationList.newMessage"))).click();
    const first = await composer(driver, "new");
    await (await field(first.form, "compose.fieldSubject")).sendKeys(`Interrupted ${STAMP}`);
    await openLinkInRunningApp(home, "mailto:carol@example.org?subject=From%20a%20link");
    const shown = await waitFor("the link's message", async () => {
      const form = (await driver.findElements(By.css("fieldset.composer[data-mode=new]")))[0];
      if (!form) return null;
      const [to, subject] = await driver.executeScript<[string[], string]>(
        "return [[...arguments[0].querySelectorAll('.chip[data-recipient]')].map(c => c.dataset.recipient), arguments[0].querySelector('input[aria-label=\"' + arguments[1] + '\"]').value]",
        form,
        ru("compose.fieldSubject"),
      );
      return to.length > 0 ? { to, subject } : null;
    }, 30000);
    expect(shown).toEqual({ to: ["carol@example.org"], subject: "From a link" });
  }, 90000);
});

describe("words typed at once", () => {
  // Commas are what the To field takes for the end of an address.
  const WORDS = "Thanks, see you, Rita";

  /**
   * Clicks `target` and types `words` right after, as fast fingers do: the
   * keys go out as soon as the click was taken, while what the click asked
   * for is still loading. (One action sequence for both would let the
   * driver deliver keys before the click.)
   */
  async function typeRightAfter(driver: WebDriver, target: WebElement, words: string): Promise<void> {
    await target.click();
    await driver.actions({ async: true }).sendKeys(words).perform();
  }

  /** What the composer's To field, subject and body hold once its context has arrived. */
  async function fields(driver: WebDriver, mode: string, arrived: (f: { to: string; subject: string; body: string; chips: number }) => boolean) {
    const { form } = await composer(driver, mode);
    return waitFor(`the ${mode} composer filled`, async () => {
      const f = await driver.executeScript<{ to: string; subject: string; body: string; chips: number }>(
        `const form = arguments[0];
         const input = (label) => form.querySelector('input[aria-label="' + label + '"]').value;
         return { to: input(arguments[1]), subject: input(arguments[2]), body: form.querySelector('.rich-area [contenteditable]').innerText, chips: form.querySelectorAll('.chip[data-recipient]').length };`,
        form,
        ru("compose.fieldTo"),
        ru("compose.fieldSubject"),
      );
      return arrived(f) ? f : null;
    }, 30000);
  }

  async function closeComposers(driver: WebDriver): Promise<void> {
    for (const b of await driver.findElements(By.css("[role=dialog] .modal-close"))) await b.click().catch(() => undefined);
    await gone(driver, "composer");
  }

  it("go above the quote of a reply and a reply to all, into the subject of a new topic, to the recipient of a new message", async () => {
    const { driver } = app;
    await closeComposers(driver);
    await go(driver, ru("rail.navDialogs"));

    let card = await openConversation(driver, "Typed at once");
    await typeRightAfter(driver, await button(card, ru("common.reply")), WORDS);
    const reply = await fields(driver, "reply", (f) => f.chips > 0 && f.body.includes("Rita asks."));
    expect(reply.to).toBe("");
    expect(reply.body.startsWith(WORDS), reply.body).toBe(true);
    expect(reply.body.indexOf("> Rita asks.")).toBeGreaterThan(WORDS.length);
    // Closed, it is saved as the conversation's draft before it goes: `r`
    // now opens that draft, and what is typed on goes into its text.
    await (await driver.switchTo().activeElement()).sendKeys(Key.ESCAPE);
    await gone(driver, "reply");
    await driver.actions({ async: true }).sendKeys("r", "More, later. ").perform();
    const edit = await fields(driver, "edit", (f) => f.chips > 0 && f.body.includes(WORDS));
    expect(edit.to).toBe("");
    expect(edit.body.startsWith("More, later. "), edit.body).toBe(true);
    await closeComposers(driver);

    card = await openConversation(driver, "Typed to all");
    await typeRightAfter(driver, await button(card, ru("common.replyAll")), WORDS);
    const all = await fields(driver, "replyAll", (f) => f.chips > 0 && f.body.includes("Ralph asks."));
    expect(all.to).toBe("");
    expect(all.body.startsWith(WORDS), all.body).toBe(true);
    await closeComposers(driver);

    await openConversation(driver, "Another topic");
    await typeRightAfter(driver, await button(driver, ru("conversation.newTopic")), "Next, the plan");
    const topic = await fields(driver, "newTopic", (f) => f.chips > 0);
    expect(topic).toMatchObject({ to: "", subject: "Next, the plan" });
    expect(topic.body.trim()).toBe("");
    await closeComposers(driver);

    await typeRightAfter(driver, await button(driver, ru("conversationList.newMessage")), "carol@example.org");
    const fresh = await fields(driver, "new", (f) => f.to !== "");
    expect(fresh).toMatchObject({ to: "carol@example.org", subject: "", chips: 0 });
    await closeComposers(driver);
  }, 180000);
});

describe("a press beside the fields", () => {
  /** Presses the left button `dy` pixels below the top edge of `target`, a little in from its left. */
  async function pressNearTop(driver: WebDriver, target: WebElement, dy: number): Promise<void> {
    const rect = await target.getRect();
    await driver.actions().move({ origin: target, x: Math.round(-rect.width / 2) + 40, y: Math.round(-rect.height / 2) + dy }).click().perform();
  }

  it("on the To row's name types into To, and on the suggestions' blank edge keeps typing where it was", async () => {
    const { driver } = app;
    for (const b of await driver.findElements(By.css("[role=dialog] .modal-close"))) await b.click().catch(() => undefined);
    await gone(driver, "composer");
    await (await button(driver, ru("conversationList.newMessage"))).click();
    const { form } = await composer(driver, "new");
    await (await field(form, "compose.fieldSubject")).click();
    await driver.actions().sendKeys("Plan").perform();

    const toRow = await form.findElement(By.xpath(`.//div[contains(@class,'composer-row')][span[normalize-space()='${ru("compose.fieldTo")}']]`));
    await (await toRow.findElement(By.css("span"))).click();
    await driver.actions().sendKeys("ri").perform();
    const suggestions = await waitFor("the suggestions for \"ri\"", async () => (await form.findElements(By.css(".suggestions")))[0] ?? null, 10000);
    // The list's top padding, above its first person.
    await pressNearTop(driver, suggestions, 2);
    await driver.actions().sendKeys("ta").perform();

    const to = await field(form, "compose.fieldTo");
    await waitFor("the To field holding both presses' letters", async () => (await to.getAttribute("value")) === "rita", 10000);
    expect(await (await field(form, "compose.fieldSubject")).getAttribute("value")).toBe("Plan");
    await (await driver.switchTo().activeElement()).sendKeys(Key.ESCAPE);
    await gone(driver, "composer");
  }, 120000);
});

describe("a refused recipient", () => {
  it("is never told as sent: the send fails at once with the server's reason and its copy looks failed", async () => {
    const { driver } = app;
    const nobody = "nobody@example.org";
    const subject = `Refused ${STAMP}`;
    await peers.request({ op: "smtp-refuse", recipients: { [nobody]: 550 } });
    // The composer the mail link opened is still there.
    const left = (await driver.findElements(By.css("fieldset.composer")))[0];
    if (left) {
      await (await button(await left.findElement(By.xpath("ancestor::*[@role='dialog']")), ru("common.close"))).click();
      await gone(driver, "composer left open");
    }
    await go(driver, ru("rail.navDialogs"));
    await (await button(driver, ru("conversationList.newMessage"))).click();
    const { dialog, form } = await composer(driver, "new");
    await (await field(form, "compose.fieldTo")).sendKeys(nobody, Key.ENTER);
    await waitFor("the recipient's chip", async () => (await form.findElements(By.css(`.chip[data-recipient="${nobody}"]`))).length === 1, 5000);
    await (await field(form, "compose.fieldSubject")).sendKeys(subject);
    await (await editor(form)).sendKeys(`refused-${STAMP}`);
    await (await button(dialog, ru("common.send"))).click();

    // Through the undo window and the send: the failure comes with its
    // reason, and "sent" is never said on the way.
    let saidSent = false;
    const reason = await waitFor(
      "the refusal told",
      async () => {
        const shown = await toasts(driver);
        if (shown.includes(ru("compose.sent"))) saidSent = true;
        return shown.includes(ru("compose.sendFailed")) ? (shown.find((t) => t.includes("550")) ?? null) : null;
      },
      DELAY_S * 1000 + 30000,
    );
    expect(saidSent).toBe(false);
    expect(reason).toContain("5.1.1");
    expect((await peers.smtpReceived()).filter((m) => m.to.includes(nobody))).toEqual([]);

    const card = await openConversation(driver, subject);
    await waitFor("the failed look of the sent copy", async () => ((await card.getAttribute("class")) ?? "").includes("message-card-failed"), 20000);
    expect(await (await card.findElement(By.css(".message-time"))).getText()).toBe(ru("conversation.sendFailed"));
    await button(card, ru("common.retry"), 5000);
  }, 120000);
});
