// The window test of bodies built to be costly to lay out: each is a few
// bytes of markup or text repeated, delivered by the mail server and opened.
// The message frame shares its web process with the whole interface, so a
// body that never finishes its layout freezes every screen. Each must
// report its frame's height, the window must answer meanwhile, and the next
// conversation must open and show its own body.
import { type WebElement } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NEIGHBOUR, NEIGHBOUR_BODY } from "./body-shapes";
import { accountInput, bounded, launch, newHome, removeHome, seedAccount, startPeers, waitFor, type App, type Home, type Peers } from "./harness";
import { corpus, frameOf, mail, openConversation, row, type Part } from "./mail";

// Each command to the window has its own bound, so that a web process busy
// with a layout shows as a failure naming what went unanswered rather than
// as a probe that never returns.
const ANSWER_MS = 20000;
// Only a layout that never ends reaches it.
const DEADLINE_MS = 120000;

const LISTED = "return [...document.querySelectorAll('.conv-row')].some(r => r.textContent.includes(arguments[0]))";

const answered = <T>(what: string, work: Promise<T>) => bounded(what, ANSWER_MS, work);

/** Waits for the frame's own script to have reported the body's height. */
async function reportedHeight(frame: WebElement, what: string): Promise<string> {
  return waitFor(
    `${what}: the frame reporting its height`,
    async () => {
      const h = await answered("the frame's height", frame.getCssValue("height"));
      return h !== "60px" ? h : null;
    },
    DEADLINE_MS,
  );
}

/** The window test of `shapes`, each a conversation of its own beside an
 * ordinary one. The list holds them all at once: a list longer than the
 * window scrolls, and a row the list draws anew under the pointer is not
 * one the harness can click. */
export function describeShapes(shapes: [string, Part][]): void {
  let peers: Peers;
  let home: Home;
  let app: App;
  beforeAll(async () => {
    peers = await startPeers();
    home = newHome();
    const files: Record<string, Buffer> = {};
    shapes.forEach(([sender, part], i) => {
      const address = `${sender.toLowerCase().replace(/ /g, ".")}@example.net`;
      files[`${String(i).padStart(2, "0")}.eml`] = mail({ subject: sender, from: `${sender} <${address}>`, parts: [part] });
    });
    files["99.eml"] = mail({ subject: "Hello", from: `${NEIGHBOUR} <neighbour@example.net>`, parts: [NEIGHBOUR_BODY] });
    await peers.seedDir("INBOX", corpus(home, "shapes", files));
    await seedAccount(home, accountInput(peers.info));
    app = await launch(home);
    for (const [sender] of shapes) await row(app.driver, sender, 90000);
    await row(app.driver, NEIGHBOUR, 90000);
  }, 180000);

  afterAll(async () => {
    await app?.stop();
    await peers?.stop();
    if (home) removeHome(home);
  });

  describe("a body built to be costly to lay out", () => {
    it.each(shapes.map(([sender]) => sender))("from %s opens, reports its frame's height, and leaves the window answering", async (sender) => {
      const { driver } = app;
      const card = await bounded(`${sender}: its card`, DEADLINE_MS, openConversation(driver, sender));
      // Another command while the frame lays out: the list as it stands.
      const listed = await answered("the list", driver.executeScript<boolean>(LISTED, NEIGHBOUR));
      expect(listed).toBe(true);
      const height = await reportedHeight(await frameOf(card), sender);
      expect(parseFloat(height)).toBeGreaterThan(0);
      // And the next conversation opens at once after it, with its own body.
      const next = await bounded(`${NEIGHBOUR}: its card`, DEADLINE_MS, openConversation(driver, NEIGHBOUR));
      await reportedHeight(await frameOf(next), NEIGHBOUR);
    }, 4 * DEADLINE_MS);
  });

}
