// The window under sustained use: an account of about 2,000 messages, then
// a seeded mix of 600 actions while Dovecot keeps delivering new mail. The
// window and its web process stay up, and no command is answered with an
// error (an undo that comes too late answers false, which is no error).
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { accountInput, launch, message, newHome, removeHome, seedAccount, startPeers, type App, type Home, type Peers } from "./harness";
import { row } from "./mail";
import { soakChunk } from "./soak-driver";

let peers: Peers;
let home: Home;
let app: App;
let accountId: string;

const SENDERS = 150;
const MESSAGES = 2000;
const subjects = ["Отчёт за квартал", "Invoice", "Встреча в пятницу", "Weekly report", "План работ", "Project alpha", "Договор", "Beta release"];

beforeAll(async () => {
  peers = await startPeers();
  home = newHome();
  const dir = join(home.root, "corpus");
  mkdirSync(dir, { recursive: true });
  const start = Date.now() - MESSAGES * 3600_000;
  for (let i = 0; i < MESSAGES; ++i) {
    const s = i % SENDERS;
    writeFileSync(
      join(dir, `${String(i).padStart(5, "0")}.eml`),
      message({
        subject: `${subjects[i % subjects.length]} ${i}`,
        from: `Sender ${s} <sender${s}@soak.example>`,
        date: new Date(start + i * 3600_000),
        body: `${subjects[i % subjects.length]}: message ${i} from sender ${s}.`,
      }),
    );
  }
  await peers.request({ op: "bulk", mailbox: "INBOX", dir }, 120000);
  accountId = await seedAccount(home, accountInput(peers.info));
  app = await launch(home);
  // The newest message's sender: the first sync has reached the list.
  await row(app.driver, `Sender ${(MESSAGES - 1) % SENDERS}`, 120000);
}, 240000);

afterAll(async () => {
  await app?.stop();
  await peers?.stop();
  if (home) removeHome(home);
});

function windowLog(): string {
  const log = join(home.env.XDG_STATE_HOME, "app.ostrakon.Ostrakon", "ostrakon.log");
  return existsSync(log) ? readFileSync(log, "utf8") : "";
}

describe("sustained use", () => {
  it("600 mixed actions while mail arrives: no crash, no error answer", async () => {
    const { driver } = app;
    let delivered = 0;
    let delivering = true;
    const arriving = (async () => {
      while (delivering) {
        await peers.deliver("INBOX", message({ subject: `Arrived ${delivered}`, from: `Newcomer ${delivered % 7} <new${delivered % 7}@soak.example>` }));
        delivered++;
        await new Promise((r) => setTimeout(r, 700));
      }
    })();
    const done: Record<string, number> = {};
    const failures: string[] = [];
    try {
      for (let chunk = 0; chunk < 12; ++chunk) {
        const result = await soakChunk(driver, 7919 * (chunk + 1), 50, accountId, peers.info.users[0]!.address);
        for (const [k, n] of Object.entries(result.done)) done[k] = (done[k] ?? 0) + n;
        failures.push(...result.failures);
      }
    } finally {
      delivering = false;
      await arriving;
    }
    console.log(`soak: ${JSON.stringify(done)}, ${delivered} delivered meanwhile`);
    // The window still answers after it all.
    expect(await driver.executeScript("return window.__ostrakon.invoke('app_version', {})")).toBe("0.3.9");
    const total = Object.values(done).reduce((a, b) => a + b, 0);
    expect(total).toBe(600);
    for (const kind of ["open", "archive", "remove", "undo", "flag", "read", "send", "search", "folder", "settings"]) expect(done[kind] ?? 0).toBeGreaterThan(0);
    expect(delivered).toBeGreaterThan(5);
    expect(failures).toEqual([]);
    const log = windowLog();
    expect(log).not.toContain("web process ended");
    // The update check's server is not on the test machine's network: its
    // error at start says so and is no fault of the window.
    const errors = log.split("\n").filter((l) => l.includes("test: error answer to ") && !l.endsWith("test: error answer to check_update"));
    expect(errors).toEqual([]);
  }, 240000);
});
