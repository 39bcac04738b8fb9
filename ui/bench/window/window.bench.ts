// The interface in the real window: the test-hooks build of ostrakon under
// WebKitWebDriver (as the window tests start it) on a copy of a generated
// store, timed inside the page (performance marks, animation frames) and
// weighed from /proc. Medians of RUNS runs go to OSTRAKON_BENCH_OUT as
// Google Benchmark aggregates; frame rates as items_per_second.
//
// OSTRAKON_WINDOW_STORE: the generated store to copy (bench/ui_window_bench.sh
// makes it with store_gen_tool); OSTRAKON_BARE_WINDOW: bench/bare_window, the
// plain WebKitGTK window the memory is weighed against.
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { DatabaseSync } from "node:sqlite";
import { it } from "vitest";
import { launch, newHome, removeHome, text, until, type App, type Home } from "../../e2e/harness";
import { record, summary, type Figure } from "../measure";
import * as page from "./page";
import { dataFolder, footprint, prepareStore, stat, storeMapKib, windowPid } from "./procs";

process.env.OSTRAKON_BENCH_OUT ??= resolve(import.meta.dirname, "../../../build/bench/ui_window_bench.json");
const STORE = process.env.OSTRAKON_WINDOW_STORE ?? "";
const BARE = process.env.OSTRAKON_BARE_WINDOW ?? "";
const RUNS = Number(process.env.OSTRAKON_WINDOW_RUNS ?? 5);
const FOLDERS = 500;
// Memory: this long a scroll and this many conversations opened per round.
const MEMORY_SCROLL_MS = Number(process.env.OSTRAKON_WINDOW_SCROLL_MS ?? 60000);
const MEMORY_OPENED = 20;
const SCROLL_PX_PER_S = 3000;
// A comma-separated choice of the parts below (start, list, scroll,
// splitter, merge picker, rail, memory); all when unset.
const ONLY = (process.env.OSTRAKON_WINDOW_ONLY ?? "").split(",").filter(Boolean);

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const median = (xs: number[]) => summary(xs).median;
const loadNow = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

/** Every folder key the rail could expand for the generated folders' paths. */
function allBranches(home: Home): string[] {
  const db = new DatabaseSync(join(dataFolder(home), "ostrakon.sqlite3"), { readOnly: true });
  try {
    const keys = new Set<string>();
    for (const row of db.prepare("SELECT account_id, name FROM folders").all() as { account_id: string; name: string }[]) {
      const parts = row.name.split("/");
      for (let i = 1; i < parts.length; i++) keys.add(`${row.account_id}:${parts.slice(0, i).join("/")}`);
    }
    return [...keys];
  } finally {
    db.close();
  }
}

/** When `pid` started, in epoch ms (to the kernel's 10 ms clock ticks). */
function startedAtEpoch(pid: number): number {
  const ticks = Number(stat(pid)[19]);
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  const bootEpoch = Date.now() - uptime * 1000;
  return bootEpoch + ticks * 10;
}

/** The window's own "page shown … ms after launch" of its latest start. */
function loggedPageShown(home: Home): number | null {
  const log = join(home.env.XDG_STATE_HOME!, "app.ostrakon.Ostrakon", "ostrakon.log");
  if (!existsSync(log)) return null;
  const all = [...readFileSync(log, "utf8").matchAll(/startup: page shown (\d+) ms after launch/g)];
  return all.length ? Number(all[all.length - 1]![1]) : null;
}

// ---- the window ----

async function open(home: Home): Promise<App> {
  const app = await launch(home);
  await app.driver.manage().setTimeouts({ script: 600000 });
  await until(app.driver, page.INSTALL);
  return app;
}

/** `call` again after a WebDriver error (the page busy for seconds), up to `tries` times. */
async function patiently<T>(call: () => Promise<T>, tries = 10): Promise<T> {
  for (let i = 1; ; i++) {
    try {
      return await call();
    } catch (e) {
      if (i >= tries || (e as Error).name === "NoSuchSessionError") throw e;
      await sleep(1000);
    }
  }
}

/**
 * Runs `script` in the page as a job of its own and polls for its result,
 * so no WebDriver call waits on the page through a long answer's parse.
 */
async function run<T>(app: App, script: string, ...args: unknown[]): Promise<T> {
  await patiently(() => app.driver.executeScript(page.INSTALL));
  await patiently(() => app.driver.executeScript(page.job(script), ...args));
  for (;;) {
    await sleep(250);
    const done = await patiently(() => app.driver.executeScript(page.JOB_RESULT)) as { ok: boolean; value?: T; error?: string } | null;
    if (!done) continue;
    if (!done.ok) throw new Error(done.error);
    return done.value as T;
  }
}

/** Waits for the list's rows, the engine's answer parsed and shown. */
async function waitForRows(app: App): Promise<void> {
  await run(app, "await window.__bench.until(() => window.__bench.rows().length > 0 && !document.querySelector('.list-loading'), 300000); return true;");
}

async function resize(app: App, width: number, layout: string): Promise<void> {
  await app.driver.manage().window().setRect({ width, height: 820 });
  await until(app.driver, `return document.querySelector('.layout-${layout}') !== null`, 20000);
}

interface Frames {
  frames: number;
  ms: number;
  gaps: number[];
}

/** A frame-rate figure: items_per_second the median run's frames a second, the time its mean frame. */
function frameFigure(name: string, runs: Frames[], extra: Record<string, unknown> = {}): Figure {
  const fps = runs.map((r) => (r.frames * 1000) / r.ms);
  const p95s = runs.map((r) => summary(r.gaps).p95);
  const m = median(fps);
  return { name, median_ms: Math.round((1000 / m) * 100) / 100, p95_ms: median(p95s), runs: runs.length, extra: { items_per_second: Math.round(m * 100) / 100, load: loadNow(), ...extra } };
}

function timeFigure(name: string, times: number[], extra: Record<string, unknown> = {}): Figure {
  const s = summary(times);
  return { name, median_ms: s.median, p95_ms: s.p95, runs: times.length, extra: { load: loadNow(), ...extra } };
}

// ---- the bare window ----

/**
 * Starts the bare window in `home`, runs `work` once its page is shown and
 * ends it: the milliseconds from its process's start to its page shown (as
 * the window's start is timed) and what `work` gave.
 */
async function bareWindow<T>(home: Home, work: (pid: number) => Promise<T>): Promise<{ shownMs: number; value: T }> {
  if (!BARE || !existsSync(BARE)) throw new Error(`OSTRAKON_BARE_WINDOW is not the bare window: "${BARE}"`);
  const child = spawn(BARE, [], { env: { ...process.env, ...home.env }, stdio: ["ignore", "pipe", "inherit"] });
  const lastResort = () => child.kill("SIGKILL");
  process.once("exit", lastResort);
  try {
    const shownAt = await new Promise<number>((ok, fail) => {
      let out = "";
      const timer = setTimeout(() => fail(new Error("bench: the bare window showed no page in 60 s")), 60000);
      child.stdout!.setEncoding("utf8").on("data", (c: string) => {
        out += c;
        if (out.includes("bare: page shown")) {
          clearTimeout(timer);
          ok(Date.now());
        }
      });
      child.once("exit", (code) => fail(new Error(`bench: the bare window exited (${code})`)));
    });
    const shownMs = shownAt - startedAtEpoch(child.pid!);
    return { shownMs, value: await work(child.pid!) };
  } finally {
    const exited = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    await Promise.race([exited, sleep(5000)]);
    child.kill("SIGKILL");
    process.off("exit", lastResort);
  }
}

async function bareFootprint(home: Home): Promise<number> {
  return (
    await bareWindow(home, async (pid) => {
      await sleep(5000);
      return footprint(pid).total;
    })
  ).value;
}

// ---- the runs ----

it("the interface in the window", async () => {
  const figures: Figure[] = [];
  const failures: string[] = [];
  const home = newHome();
  const attempt = async (what: string, work: () => Promise<void>) => {
    if (ONLY.length && !ONLY.includes(what)) return;
    try {
      await work();
    } catch (e) {
      failures.push(`${what}: ${e instanceof Error ? e.message : String(e)}`);
      console.error(`window bench: ${what} failed:`, e);
    }
  };
  try {
    const shape = prepareStore(home, STORE, FOLDERS);
    // Named by size as the generated store was asked for: a few of its
    // conversations get no message and go at the engine's start.
    const n = Math.round(shape.conversations / 1000) * 1000;
    console.log(`window bench: ${n} conversations, ${shape.identities} people, ${shape.folders} folders; load ${loadNow()}`);

    // Start to the shell's first frame, from the window process's start. The
    // first start opens a cold copy of the store: not counted.
    await attempt("start", async () => {
      const times: number[] = [];
      const logged: number[] = [];
      for (let i = 0; i <= RUNS; i++) {
        const app = await launch(home);
        try {
          const shell = await until<number>(app.driver, page.SHELL_EPOCH, 60000);
          const took = shell - startedAtEpoch(windowPid(app));
          if (i > 0) {
            times.push(took);
            const shown = loggedPageShown(home);
            if (shown !== null) logged.push(shown);
          }
        } finally {
          await app.stop();
        }
      }
      const bare: number[] = [];
      const bareHome = newHome();
      try {
        for (let i = 0; i <= RUNS; i++) {
          const took = (await bareWindow(bareHome, () => Promise.resolve(0))).shownMs;
          if (i > 0) bare.push(took);
        }
      } finally {
        removeHome(bareHome);
      }
      figures.push(timeFigure("UI_StartToShell", times, { target_ms: 1000, page_shown_ms: logged.length ? median(logged) : null, bare_window_ms: median(bare) }));
    });

    const app = await open(home);
    try {
      await waitForRows(app);
      const inbox = text("folders.inbox");
      const all = text("rail.navDialogs");

      await attempt("list", async () => {
        const render: number[] = [];
        const feedback: number[] = [];
        const mapping: number[] = [];
        for (let i = 0; i < 2 + 2 * RUNS; i++) {
          const target = i % 2 === 0 ? inbox : all;
          const r = await run<{ feedback: number; shown: number; mapMs: number; mapped: number }>(app, page.SWITCH_LIST, target);
          if (i < 2) continue;
          render.push(r.shown);
          feedback.push(r.feedback);
          if (target === all) mapping.push(r.mapMs);
        }
        figures.push(timeFigure(`UI_ListRender/${n}`, render, { target_ms: n >= 100000 ? 500 : 150, conversations: shape.conversations }));
        figures.push(timeFigure(`UI_ListFeedback/${n}`, feedback, { target_ms: 100 }));
        figures.push(timeFigure(`UI_MapConversations/${n}`, mapping, { target_ms: 50 }));
      });

      await attempt("scroll", async () => {
        await waitForRows(app);
        const runs: Frames[] = [];
        await run(app, page.SCROLL_LIST, 1000, SCROLL_PX_PER_S);
        for (let i = 0; i < RUNS; i++) runs.push(await run<Frames>(app, page.SCROLL_LIST, 3000, SCROLL_PX_PER_S));
        figures.push(frameFigure(`UI_ListScroll/${n}`, runs, { target_items_per_second: 58, px_per_second: SCROLL_PX_PER_S }));
        const p95 = runs.map((r) => summary(r.gaps).p95);
        figures.push(timeFigure(`UI_ListScrollFrameP95/${n}`, p95, { target_ms: 20 }));
      });

      await attempt("splitter", async () => {
        const label = "Ширина рельса";
        const runs: Frames[] = [];
        await run(app, page.DRAG_SPLITTER, 1000, 60, label);
        for (let i = 0; i < RUNS; i++) {
          const r = await run<Frames & { widened: number }>(app, page.DRAG_SPLITTER, 3000, 60, label);
          if (r.widened < 20) throw new Error(`the drag did not move the rail (${r.widened} px)`);
          runs.push(r);
        }
        figures.push(frameFigure("UI_SplitterDrag", runs, { target_items_per_second: 58 }));
      });

      await attempt("merge picker", async () => {
        await run(app, page.OPEN_ROW, 0);
        const r = await run<{ times: number[]; people: number }>(app, page.MERGE_PICKER, RUNS + 2, text("identity.merge"), text("identity.mute"));
        // The first opening waits for every person (list_identities); the
        // later ones show the last answer while their own loads.
        figures.push(timeFigure(`UI_MergePickerFirstOpen/${shape.identities}`, r.times.slice(0, 1), { target_ms: 300, people: r.people }));
        figures.push(timeFigure(`UI_MergePickerOpen/${shape.identities}`, r.times.slice(2), { target_ms: 100, people: r.people }));
      });

      await attempt("rail", async () => {
        await app.driver.executeScript("localStorage.setItem('ostrakon.rail.expandedFolders', arguments[0])", JSON.stringify(allBranches(home)));
        // The new layout mounts its list column again: the outbox's is
        // small, where the conversations' long answer would keep the page
        // busy through the resize (and WebDriver takes that for a hang).
        await run(app, "window.__bench.railButton(arguments[0]).click(); await window.__bench.until(() => document.querySelector('[data-screen=\"OutboxScreen\"]')); return true;", text("rail.navOutbox"));
        await resize(app, 900, "tablet");
        await run(app, "await window.__bench.until(() => document.querySelector('[data-screen=\"OutboxScreen\"]')); return true;");
        const times: number[] = [];
        const press: number[] = [];
        let count = 0;
        for (let i = 0; i < RUNS + 2; i++) {
          const r = await run<{ ms: number; pressMs: number; count: number }>(app, page.RAIL_DRAWER, FOLDERS);
          if (i >= 2) {
            times.push(r.ms);
            press.push(r.pressMs);
          }
          count = r.count;
        }
        // From the folders' answer to the tree's frame; the press's figure
        // adds the round trips of the rail's three commands.
        figures.push(timeFigure(`UI_RailLoad/${shape.folders}`, times, { target_ms: 100, entries: count, press_ms: median(press) }));
        await app.driver.executeScript("localStorage.removeItem('ostrakon.rail.expandedFolders')");
        await resize(app, 1280, "desktop");
      });
    } finally {
      await app.stop();
    }

    // Memory: a fresh start, the list, a long scroll and conversations
    // opened, twice over; beside a bare WebKitGTK window in the same run.
    await attempt("memory", async () => {
      const bare: number[] = [];
      const bareHome = newHome();
      try {
        for (let i = 0; i < RUNS; i++) bare.push(await bareFootprint(bareHome));
      } finally {
        removeHome(bareHome);
      }
      const mem = await open(home);
      const rounds: { total: number; byName: Record<string, number>; storeMap: number }[] = [];
      const started = Date.now();
      try {
        await waitForRows(mem);
        const pid = windowPid(mem);
        for (let round = 0; round < 2; round++) {
          await run(mem, page.SCROLL_LIST, MEMORY_SCROLL_MS, SCROLL_PX_PER_S);
          for (let i = 0; i < MEMORY_OPENED; i++) {
            if (i > 0 && i % 10 === 0) await mem.driver.executeScript("document.querySelector('.list-scroll').scrollTop += 61 * 20");
            await run(mem, page.OPEN_ROW, i % 10);
          }
          await sleep(5000);
          rounds.push({ ...footprint(pid), storeMap: storeMapKib(pid) / 1024 });
        }
      } finally {
        await mem.stop();
      }
      const [first, second] = rounds as [(typeof rounds)[0], (typeof rounds)[0]];
      const byName = Object.fromEntries(Object.entries(first.byName).map(([k, v]) => [`${k}_pss_mb`, Math.round(v * 10) / 10]));
      const r1 = (x: number) => Math.round(x * 10) / 10;
      figures.push({
        name: `UI_Memory/${n}`,
        median_ms: Date.now() - started,
        runs: 1,
        extra: {
          pss_mb: r1(first.total),
          bare_pss_mb: r1(median(bare)),
          over_bare_mb: r1(first.total - median(bare)),
          target_over_bare_mb: 150,
          second_round_pss_mb: r1(second.total),
          second_round_growth_pct: r1(((second.total - first.total) / first.total) * 100),
          target_second_round_growth_pct: 10,
          ...byName,
          store_map_pss_mb: r1(first.storeMap),
          over_bare_without_store_map_mb: r1(first.total - first.storeMap - median(bare)),
          load: loadNow(),
        },
      });
    });
  } finally {
    record(figures);
    removeHome(home);
  }
  if (failures.length) throw new Error(`window bench: ${failures.join("; ")}`);
}, 3_600_000);
