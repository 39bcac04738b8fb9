// One launch of the real window per test file: the test-hooks build of
// ostrakon under WebKitWebDriver, in fresh XDG folders, on the display and
// session bus the ctest command gives (xvfb-run, dbus-run-session).
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Builder, type WebDriver } from "selenium-webdriver";

export const BINARY = process.env.OSTRAKON_BINARY ?? "";
export const DRIVER = process.env.OSTRAKON_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const addr = srv.address();
      srv.close(() => resolve(typeof addr === "object" && addr ? addr.port : 0));
    });
  });
}

export interface Home {
  root: string;
  env: Record<string, string>;
}

export function newHome(): Home {
  const root = mkdtempSync(join(tmpdir(), "ostrakon-e2e-"));
  const env: Record<string, string> = {
    HOME: root,
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_CACHE_HOME: join(root, "cache"),
    XDG_STATE_HOME: join(root, "state"),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true });
  return { root, env };
}

export function removeHome(home: Home): void {
  rmSync(home.root, { recursive: true, force: true });
}

/** The requests of the asset table the window served so far, read from its log. */
export function requestedUrls(home: Home): string[] {
  const log = join(home.env.XDG_STATE_HOME, "app.ostrakon.Ostrakon", "ostrakon.log");
  if (!existsSync(log)) return [];
  const marker = "[ostrakon_shell] test: resource ";
  return readFileSync(log, "utf8")
    .split("\n")
    .filter((line) => line.includes(marker))
    .map((line) => line.slice(line.indexOf(marker) + marker.length));
}

export interface App {
  driver: WebDriver;
  stop(): Promise<void>;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Rejects after `ms` with what was waited for. */
function bounded<T>(what: string, ms: number, work: Promise<T>): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms);
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

function groupAlive(pgid: number): boolean {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

/** The processes of a group but `except`, from /proc. */
function groupMembers(pgid: number, except: number): number[] {
  const out: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === except) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      // pid (comm) state ppid pgrp ...: comm may hold blanks, fields follow its ")".
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[2]) === pgid && fields[0] !== "Z") out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/**
 * Ends the driver's process group: the driver, the window it started and
 * WebKit's processes. SIGTERM first (the window quits through its teardown),
 * then SIGKILL for whatever is left after a few seconds.
 */
async function endGroup(child: ChildProcess): Promise<void> {
  const pgid = child.pid;
  if (!pgid) return;
  const signal = (s: NodeJS.Signals) => {
    try {
      process.kill(-pgid, s);
    } catch {
      // already gone
    }
  };
  // The window quitting on its own is still writing its storage (WebKit's
  // processes included): it gets a few seconds before any signal.
  for (let i = 0; i < 100 && groupMembers(pgid, pgid).length > 0; i++) await sleep(100);
  signal("SIGTERM");
  for (let i = 0; i < 50 && groupAlive(pgid); i++) await sleep(100);
  if (groupAlive(pgid)) signal("SIGKILL");
  for (let i = 0; i < 20 && groupAlive(pgid); i++) await sleep(100);
}

/**
 * Starts the window (with `args`, e.g. a start URL) through WebKitWebDriver
 * and connects to it. The driver runs in its own process group, so the
 * window and WebKit's processes end with it on every path.
 */
export async function launch(home: Home, args: string[] = []): Promise<App> {
  if (!BINARY) throw new Error("OSTRAKON_BINARY is not set: the window was not built");
  if (!process.env.DISPLAY) throw new Error("no DISPLAY: run under xvfb-run");
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error("no session bus: run under dbus-run-session");
  const port = await freePort();
  const driverProcess: ChildProcess = spawn(DRIVER, [`--port=${port}`, "--host=127.0.0.1"], {
    env: { ...process.env, ...home.env },
    stdio: ["ignore", "inherit", "inherit"],
    detached: true,
  });
  // Should the test process end without stop() (a crash, a timeout), the
  // driver's group goes with it.
  const lastResort = () => {
    try {
      if (driverProcess.pid) process.kill(-driverProcess.pid, "SIGKILL");
    } catch {
      // already gone
    }
  };
  process.once("exit", lastResort);
  let driverError: Error | null = null;
  driverProcess.once("error", (e) => {
    driverError = new Error(`WebKitWebDriver did not start: ${e.message}`);
  });
  const url = `http://127.0.0.1:${port}`;
  const capabilities = {
    browserName: "ostrakon",
    "webkitgtk:browserOptions": { binary: BINARY, args: ["--automation", ...args] },
  };
  let driver: WebDriver | null = null;
  try {
    // The driver takes a moment to listen; the session then waits for the
    // window to start and hand over its view.
    for (let i = 0; !driver; i++) {
      if (driverError) throw driverError;
      if (driverProcess.exitCode !== null) throw new Error(`WebKitWebDriver exited (${driverProcess.exitCode})`);
      try {
        driver = await bounded(
          "WebKitWebDriver session",
          30000,
          new Builder().usingServer(url).withCapabilities(capabilities).build(),
        );
      } catch (e) {
        // Only a driver not listening yet is worth another try.
        if (i >= 50 || !/ECONNREFUSED/.test(String(e))) throw e;
        await sleep(200);
      }
    }
  } catch (e) {
    await endGroup(driverProcess);
    process.off("exit", lastResort);
    throw e;
  }
  const session = driver;
  return {
    driver: session,
    async stop() {
      try {
        // Closing the session's window closes the application's window: it
        // quits as a user closing it would.
        await bounded("closing the window", 10000, session.close()).catch(() => undefined);
        await bounded("ending the session", 10000, session.quit()).catch(() => undefined);
      } finally {
        await endGroup(driverProcess);
        process.off("exit", lastResort);
      }
    },
  };
}

/** Waits until the page's script answers truthy, or fails. */
export async function until<T>(driver: WebDriver, script: string, timeoutMs = 20000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  while (Date.now() < end) {
    last = await driver.executeScript(script);
    if (last) return last as T;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for: ${script} (last: ${JSON.stringify(last)})`);
}
