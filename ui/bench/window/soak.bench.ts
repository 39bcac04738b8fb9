// The window under long use on the generated store: the soak test's seeded
// mix of actions (open, archive, delete, undo, flag, mark read, send, search,
// switch folders, settings), OSTRAKON_SOAK_ACTIONS of them in chunks of
// OSTRAKON_SOAK_CHUNK, on a copy of the 100,000-conversation store. After
// each chunk: the memory (PSS) of the window's process, without and with the
// store's mapped pages, and of the web process. It counts crashes of either
// process and the commands answered with an error, by command. The store has
// no IMAP or SMTP server behind it: what needs one (a body never fetched,
// the update check) answers with its network error, counted apart.
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { DatabaseSync } from "node:sqlite";
import { it } from "vitest";
import { groupMembers, launch, newHome, removeHome, until, type App, type Home } from "../../e2e/harness";
import { soakChunk } from "../../e2e/soak-driver";
import { record, type Figure } from "../measure";
import * as page from "./page";
import { comm, dataFolder, pssKib, prepareStore, storeMapKib, windowPid, withDescendants } from "./procs";

process.env.OSTRAKON_BENCH_OUT ??= resolve(import.meta.dirname, "../../../build/bench/ui_window_bench.json");
const STORE = process.env.OSTRAKON_WINDOW_STORE ?? "";
const ACTIONS = Number(process.env.OSTRAKON_SOAK_ACTIONS ?? 10000);
const CHUNK = Number(process.env.OSTRAKON_SOAK_CHUNK ?? 1000);
// Growth of either process's memory over its figure after the first chunk.
const TARGET_GROWTH_PCT = 10;
// Commands that reach a mail or update server: with none behind the
// generated store they answer with a network error, which is no fault.
const NEEDS_A_SERVER = new Set(["check_update", "get_message_body", "sync_account", "fetch_attachment"]);

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const loadNow = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const r1 = (x: number) => Math.round(x * 10) / 10;

function windowLog(home: Home): string {
  const log = join(home.env.XDG_STATE_HOME!, "app.ostrakon.Ostrakon", "ostrakon.log");
  return existsSync(log) ? readFileSync(log, "utf8") : "";
}

/** The error answers the test build logged, by command. */
function errorAnswers(home: Home): Record<string, number> {
  const out: Record<string, number> = {};
  for (const m of windowLog(home).matchAll(/test: error answer to (\S+)/g)) out[m[1]!] = (out[m[1]!] ?? 0) + 1;
  return out;
}

/** The store's first account and its address, for the driver's sends. */
function firstAccount(home: Home): { id: string; email: string } {
  const db = new DatabaseSync(join(dataFolder(home), "ostrakon.sqlite3"), { readOnly: true });
  try {
    return db.prepare("SELECT id, email FROM accounts ORDER BY id LIMIT 1").get() as { id: string; email: string };
  } finally {
    db.close();
  }
}

interface Weight {
  /** After this many actions. */
  actions: number;
  seconds: number;
  windowMb: number;
  storeMapMb: number;
  webMb: number;
  webPids: number[];
}

function weigh(window: number, actions: number, seconds: number): Weight {
  let webMb = 0;
  const webPids: number[] = [];
  for (const pid of withDescendants(window)) {
    try {
      if (!comm(pid).startsWith("WebKitWebProces")) continue;
      webMb += pssKib(pid) / 1024;
      webPids.push(pid);
    } catch {
      // gone meanwhile
    }
  }
  return { actions, seconds, windowMb: pssKib(window) / 1024, storeMapMb: storeMapKib(window) / 1024, webMb, webPids };
}

const alive = (pid: number) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

it("the window through long use", async () => {
  const figures: Figure[] = [];
  const home = newHome();
  let app: App | null = null;
  try {
    const shape = prepareStore(home, STORE, 0);
    const n = Math.round(shape.conversations / 1000) * 1000;
    const account = firstAccount(home);
    console.log(`window soak: ${ACTIONS} actions on ${n} conversations; load ${loadNow()}`);
    app = await launch(home);
    await app.driver.manage().setTimeouts({ script: 600000 });
    await until(app.driver, page.INSTALL);
    await until(app.driver, "return document.querySelectorAll('.list-scroll [data-conversation-id]').length > 0", 300000);
    const window = windowPid(app);
    const weights: Weight[] = [];
    const done: Record<string, number> = {};
    const failures: string[] = [];
    const crashes: string[] = [];
    const started = Date.now();
    for (let at = 0; at < ACTIONS; at += CHUNK) {
      const count = Math.min(CHUNK, ACTIONS - at);
      try {
        const r = await soakChunk(app.driver, 7919 * (at / CHUNK + 1), count, account.id, account.email);
        for (const [k, c] of Object.entries(r.done)) done[k] = (done[k] ?? 0) + c;
        failures.push(...r.failures);
      } catch (e) {
        crashes.push(`after ${at} actions: ${e instanceof Error ? e.message : String(e)}`);
      }
      if (!alive(window) || groupMembers(app.pgid, app.pgid).length === 0) crashes.push(`the window's process is gone after ${at + count} actions`);
      if (crashes.length) break;
      // Let the answers and events of the last actions settle.
      await sleep(3000);
      const w = weigh(window, at + count, (Date.now() - started) / 1000);
      weights.push(w);
      console.log(`window soak: ${w.actions} actions in ${Math.round(w.seconds)} s: window ${r1(w.windowMb)} MiB (store map ${r1(w.storeMapMb)}), web ${r1(w.webMb)} MiB; load ${loadNow()}`);
    }
    // A body the store never had needs the mail server there is none of: its
    // error text, to show what those error answers were.
    let bodyError: string | null = null;
    if (!crashes.length) {
      bodyError = await app.driver.executeAsyncScript<string | null>(
        `const done = arguments[arguments.length - 1];
         const row = document.querySelector(".list-scroll [data-conversation-id]");
         window.__ostrakon.invoke("list_messages", { conversationId: row.getAttribute("data-conversation-id") })
           .then((ms) => window.__ostrakon.invoke("get_message_body", { messageId: ms[0].id, allowImages: false }))
           .then(() => done(null), (e) => done(String(e)));`,
      );
    }
    const log = windowLog(home);
    if (log.includes("web process ended")) crashes.push("the web process ended (the log says so)");
    const errors = errorAnswers(home);
    const serverErrors = Object.entries(errors).filter(([k]) => NEEDS_A_SERVER.has(k));
    const ownErrors = Object.entries(errors).filter(([k]) => !NEEDS_A_SERVER.has(k));
    const first = weights[0];
    const growth = (pick: (w: Weight) => number) =>
      first && weights.length > 1 ? r1(Math.max(...weights.slice(1).map((w) => ((pick(w) - pick(first)) / pick(first)) * 100))) : null;
    const webPids = new Set(weights.flatMap((w) => w.webPids));
    const total = Object.values(done).reduce((a, b) => a + b, 0);
    figures.push({
      name: `UI_Soak/${n}`,
      median_ms: total ? r1((weights.at(-1)?.seconds ?? 0) * 1000 / total) : 0,
      runs: total,
      extra: {
        actions: total,
        by_kind: done,
        crashes: crashes.length,
        crash_texts: crashes,
        web_processes: webPids.size,
        error_answers: Object.fromEntries(ownErrors),
        error_answer_count: ownErrors.reduce((a, [, c]) => a + c, 0),
        server_error_answers: Object.fromEntries(serverErrors),
        body_error_text: bodyError,
        driver_failures: failures.slice(0, 20),
        driver_failure_count: failures.length,
        after_actions: weights.map((w) => w.actions),
        seconds: weights.map((w) => Math.round(w.seconds)),
        window_pss_mb: weights.map((w) => r1(w.windowMb)),
        window_store_map_mb: weights.map((w) => r1(w.storeMapMb)),
        window_without_store_map_mb: weights.map((w) => r1(w.windowMb - w.storeMapMb)),
        web_pss_mb: weights.map((w) => r1(w.webMb)),
        window_growth_pct: growth((w) => w.windowMb),
        window_without_store_map_growth_pct: growth((w) => w.windowMb - w.storeMapMb),
        web_growth_pct: growth((w) => w.webMb),
        target_growth_pct: TARGET_GROWTH_PCT,
        load: loadNow(),
      },
    });
    console.log(`window soak: ${JSON.stringify(figures[0])}`);
  } finally {
    await app?.stop();
    record(figures);
    removeHome(home);
  }
}, 4 * 3_600_000);
