// One launch of the real window per test file: the test-hooks build of
// ostrakon under WebKitWebDriver, in fresh XDG folders, on the display and
// session bus the ctest command gives (xvfb-run, dbus-run-session).
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { Builder, type WebDriver, type WebElement } from "selenium-webdriver";

type Texts = Record<string, unknown>;
const loadTexts = (lang: string) => JSON.parse(readFileSync(resolve(import.meta.dirname, `../src/i18n/${lang}.json`), "utf8")) as Texts;
const TEXTS = { ru: loadTexts("ru"), en: loadTexts("en") };

/** A text of the interface by its dotted key, {{name}} filled from `vars`. */
export function text(key: string, vars: Record<string, string | number> = {}, lang: "ru" | "en" = "ru"): string {
  let node: unknown = TEXTS[lang];
  for (const part of key.split(".")) node = (node as Texts | undefined)?.[part];
  if (typeof node !== "string") throw new Error(`no text ${key} (${lang})`);
  return node.replace(/\{\{(\w+)\}\}/g, (_, name: string) => String(vars[name] ?? `{{${name}}}`));
}

export const BINARY = process.env.OSTRAKON_BINARY ?? "";
export const DRIVER = process.env.OSTRAKON_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";
export const PEERS = process.env.OSTRAKON_E2E_PEERS ?? "";
export const SEED = process.env.OSTRAKON_E2E_SEED ?? "";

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

export interface Opener {
  /** The URLs handed to the system's default handler so far, oldest first. */
  urls(): string[];
}

/**
 * Makes a recording program `home`'s default handler for http, https and
 * mailto links (a .desktop file in its XDG_DATA_HOME, mimeapps.list in its
 * XDG_CONFIG_HOME), so what the window opens lands in a file, not a browser.
 * Call before launch().
 */
export function recordOpener(home: Home): Opener {
  const log = join(home.root, "opened.txt");
  const apps = join(home.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  const script = join(home.root, "record-opened.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const types = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto"];
  writeFileSync(
    join(apps, "e2e-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=${types.join(";")};\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(home.env.XDG_CONFIG_HOME, "mimeapps.list"),
    `[Default Applications]\n${types.map((t) => `${t}=e2e-opener.desktop`).join("\n")}\n`,
  );
  return {
    urls: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []),
  };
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
  /** The driver's process group: the driver, the window and WebKit's processes. */
  pgid: number;
  stop(): Promise<void>;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Rejects after `ms` with what was waited for. */
export function bounded<T>(what: string, ms: number, work: Promise<T>): Promise<T> {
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
export function groupMembers(pgid: number, except: number): number[] {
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
 * Starts the window (with `args`, e.g. a start URL, and `env` added to its
 * environment, e.g. OSTRAKON_TEST_ACCOUNT_URL) through WebKitWebDriver and
 * connects to it. The driver runs in its own process group, so the
 * window and WebKit's processes end with it on every path.
 */
export async function launch(home: Home, args: string[] = [], env: Record<string, string> = {}): Promise<App> {
  if (!BINARY) throw new Error("OSTRAKON_BINARY is not set: the window was not built");
  if (!process.env.DISPLAY) throw new Error("no DISPLAY: run under xvfb-run");
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error("no session bus: run under dbus-run-session");
  const port = await freePort();
  const driverProcess: ChildProcess = spawn(DRIVER, [`--port=${port}`, "--host=127.0.0.1"], {
    env: { ...process.env, ...home.env, ...env },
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
    // window to start and hand over its view, which the sanitizer build of
    // the window and WebKit take long for on a loaded machine.
    for (let i = 0; !driver; i++) {
      if (driverError) throw driverError;
      if (driverProcess.exitCode !== null) throw new Error(`WebKitWebDriver exited (${driverProcess.exitCode})`);
      try {
        driver = await bounded(
          "WebKitWebDriver session",
          90000,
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
    pgid: driverProcess.pid ?? 0,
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

/** The exit code of `child`, killed when it has not ended within `timeoutMs`. */
async function exitOf(child: ChildProcess, what: string, timeoutMs: number): Promise<number | null> {
  return bounded(
    what,
    timeoutMs,
    new Promise<number | null>((resolve, reject) => {
      child.once("error", reject);
      child.once("exit", (c) => resolve(c));
    }),
  ).catch((e) => {
    child.kill("SIGKILL");
    throw e;
  });
}

/**
 * Opens `url` as the desktop does when the user follows a mail link while the
 * window runs: a second start of the program with the link, which hands it to
 * the running instance over the session bus and ends.
 */
export async function openLinkInRunningApp(home: Home, url: string, timeoutMs = 60000): Promise<void> {
  const child = spawn(BINARY, [url], { env: { ...process.env, ...home.env }, stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  child.stderr!.setEncoding("utf8").on("data", (c: string) => (err += c));
  const code = await exitOf(child, `handing ${url} to the window`, timeoutMs);
  if (code !== 0) throw new Error(`the second start with ${url} failed (${code}): ${err.trim()}`);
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

/** Polls `probe` until it answers truthy; fails naming `what` and the last answer. */
export async function waitFor<T>(what: string, probe: () => Promise<T> | T, timeoutMs = 30000): Promise<NonNullable<T>> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  let failure: unknown;
  while (Date.now() < end) {
    try {
      last = await probe();
      failure = undefined;
      if (last) return last as NonNullable<T>;
    } catch (e) {
      failure = e;
    }
    await sleep(150);
  }
  const seen = failure ? `last error: ${String(failure)}` : `last: ${JSON.stringify(last)}`;
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (${seen})`);
}

/**
 * Clicks `el` once it holds still: the same box on two looks in a row, and
 * nothing over its middle. WebDriver clicks at a point it measured before;
 * content arriving meanwhile (a folder list, newer mail above a row) moves
 * the element away and the click lands on whatever took its place.
 */
export async function clickSteady(driver: WebDriver, el: WebElement, what = "the element", timeoutMs = 60000): Promise<void> {
  let before = "";
  await waitFor(
    `${what} holding still`,
    async () => {
      const now = await driver.executeScript<string | null>(
        `const e = arguments[0];
         if (!e.isConnected) return null;
         const r = e.getBoundingClientRect();
         const x = r.x + r.width / 2, y = r.y + r.height / 2;
         if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) {
           e.scrollIntoView({ block: "nearest", inline: "nearest" });
           return null;
         }
         const top = document.elementFromPoint(x, y);
         return r.width > 0 && top && e.contains(top) ? [r.x, r.y, r.width, r.height].join(",") : null;`,
        el,
      );
      const still = now !== null && now === before;
      before = now ?? "";
      return still;
    },
    timeoutMs,
  );
  await el.click();
}

// ---- the real servers (testing/e2e/peers.cpp) ----

export interface PeerUser {
  login: string;
  address: string;
  password: string;
  smtp: { tls: number; starttls: number };
}

/** What e2e_peers prints once everything listens. */
export interface PeerInfo {
  host: string;
  imap: { tls: number; starttls: number };
  /** SHA-256 of the certificate 127.0.0.1 presents, lower-case hex. */
  fingerprint: string;
  /** The test CA (it signed the canary's "localhost" certificate). */
  caFile: string;
  /** users[0]: the main account; users[1]: its password has blanks at both ends. */
  users: PeerUser[];
  canary: { port: number; base: string };
  /** Subjects seeded per mailbox at start (each body begins with its subject). */
  corpus: Record<string, string[]>;
  keyring: boolean;
}

export interface ReceivedMail {
  from: string;
  to: string[];
  data: string;
}

export interface Peers {
  info: PeerInfo;
  /** One request line, its answer; rejects with the peers' error text. */
  request<T extends object = Record<string, unknown>>(req: Record<string, unknown>, timeoutMs?: number): Promise<T & { ok: true }>;
  /** Delivers one RFC 5322 message into `mailbox` (of users[0] unless `user`). */
  deliver(mailbox: string, eml: string | Buffer, opts?: { user?: string; seen?: boolean }): Promise<void>;
  /** Delivers every *.eml of `dir` (by name) into `mailbox`, creating it; answers the count. */
  seedDir(mailbox: string, dir: string, user?: string): Promise<number>;
  canaryRequests(): Promise<string[]>;
  smtpReceived(user?: string): Promise<ReceivedMail[]>;
  stop(): Promise<void>;
}

export interface PeersOptions {
  /** gnome-keyring's Secret Service on this test's session bus (default true). */
  keyring?: boolean;
  /** Mailbox → folder of .eml files, delivered before the servers are announced. */
  seeds?: Record<string, string>;
}

/** Starts testing/e2e's e2e_peers and reads where its servers listen. */
export async function startPeers(options: PeersOptions = {}): Promise<Peers> {
  if (!PEERS) throw new Error("OSTRAKON_E2E_PEERS is not set: e2e_peers was not built");
  if ((options.keyring ?? true) && !process.env.DBUS_SESSION_BUS_ADDRESS) {
    throw new Error("no session bus for the keyring: run under dbus-run-session");
  }
  const args: string[] = [];
  if (options.keyring ?? true) args.push("--keyring");
  for (const [mailbox, dir] of Object.entries(options.seeds ?? {})) args.push("--seed", `${mailbox}=${dir}`);
  const child = spawn(PEERS, args, { stdio: ["pipe", "pipe", "inherit"] });
  const lastResort = () => child.kill("SIGKILL");
  process.once("exit", lastResort);
  // Lines of stdout, handed to waiters in order; the end rejects them all.
  let buffered = "";
  const lines: string[] = [];
  const waiters: Array<{ resolve: (line: string) => void; reject: (e: Error) => void }> = [];
  let ended: string | null = null;
  const end = (why: string) => {
    ended ??= why;
    for (const w of waiters.splice(0)) w.reject(new Error(ended));
  };
  child.stdout!.setEncoding("utf8");
  child.stdout!.on("data", (chunk: string) => {
    buffered += chunk;
    for (let i; (i = buffered.indexOf("\n")) >= 0; ) {
      const line = buffered.slice(0, i);
      buffered = buffered.slice(i + 1);
      const w = waiters.shift();
      if (w) w.resolve(line);
      else lines.push(line);
    }
  });
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  child.once("exit", (code, signal) => end(`e2e_peers exited (${code ?? signal})`));
  child.once("error", (e) => end(`e2e_peers did not start: ${e.message}`));
  const nextLine = (what: string, ms: number) =>
    bounded(
      what,
      ms,
      new Promise<string>((resolve, reject) => {
        const queued = lines.shift();
        if (queued !== undefined) resolve(queued);
        else if (ended) reject(new Error(ended));
        else waiters.push({ resolve, reject });
      }),
    );
  const stop = async () => {
    child.stdin!.end();
    await bounded("e2e_peers stopping", 20000, exited).catch(() => {
      child.kill("SIGKILL");
    });
    process.off("exit", lastResort);
  };
  let info: PeerInfo;
  try {
    // Dovecot, two SMTP servers, the canary and the keyring start one after
    // another: slow on a loaded machine.
    info = JSON.parse(await nextLine("the servers of e2e_peers", 90000)) as PeerInfo;
  } catch (e) {
    await stop();
    throw e;
  }
  // One request at a time: answers come back in order.
  let queue: Promise<unknown> = Promise.resolve();
  const request = <T extends object>(req: Record<string, unknown>, timeoutMs = 30000) => {
    const run = queue.then(async () => {
      child.stdin!.write(JSON.stringify(req) + "\n");
      const answer = JSON.parse(await nextLine(`e2e_peers answering ${String(req.op)}`, timeoutMs)) as T & { ok: boolean; error?: string };
      if (!answer.ok) throw new Error(`e2e_peers ${String(req.op)}: ${answer.error}`);
      return answer as T & { ok: true };
    });
    queue = run.catch(() => undefined);
    return run;
  };
  const scratch = mkdtempSync(join(tmpdir(), "ostrakon-e2e-mail-"));
  let serial = 0;
  return {
    info,
    request,
    async deliver(mailbox, eml, opts = {}) {
      const file = join(scratch, `${serial++}.eml`);
      writeFileSync(file, eml);
      await request({ op: "deliver", mailbox, file, ...opts });
    },
    async seedDir(mailbox, dir, user) {
      return (await request<{ count: number }>({ op: "seed", mailbox, dir, ...(user ? { user } : {}) })).count;
    },
    async canaryRequests() {
      return (await request<{ requests: string[] }>({ op: "canary" })).requests;
    },
    async smtpReceived(user) {
      return (await request<{ received: ReceivedMail[] }>({ op: "smtp", ...(user ? { user } : {}) })).received;
    },
    async stop() {
      await stop();
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

/** A small RFC 5322 message; the body's first line is the subject unless given. */
export function message(m: { subject: string; from?: string; to?: string; body?: string; date?: Date; messageId?: string }): string {
  const date = (m.date ?? new Date()).toUTCString().replace("GMT", "+0000");
  const id = m.messageId ?? `<${Date.now()}.${Math.random().toString(36).slice(2)}@e2e.example>`;
  const subject = /^[\x20-\x7e]*$/.test(m.subject) ? m.subject : `=?UTF-8?B?${Buffer.from(m.subject, "utf8").toString("base64")}?=`;
  return [
    `From: ${m.from ?? "Sender <sender@example.org>"}`,
    `To: ${m.to ?? "Alice <alice@example.org>"}`,
    `Subject: ${subject}`,
    `Date: ${date}`,
    `Message-ID: ${id}`,
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=utf-8",
    "Content-Transfer-Encoding: 8bit",
    "",
    m.body ?? `${m.subject}.`,
    "",
  ].join("\r\n");
}

// ---- the data folder before the window starts (testing/e2e/seed.cpp) ----

/** The add_account arguments' `input` as the window sends it. */
export interface WireAccountInput {
  email: string;
  display_name: string;
  password: string;
  imap_host: string;
  imap_port: number;
  imap_security: "tls" | "start_tls" | "none";
  smtp_host: string;
  smtp_port: number;
  smtp_security: "tls" | "start_tls" | "none";
  login: string | null;
  self_aliases: string[];
  pinned_cert_sha256: string | null;
}

/** An account on the peers' servers: implicit TLS to IMAP, STARTTLS to SMTP, the certificate pinned. */
export function accountInput(info: PeerInfo, user: PeerUser = info.users[0]!, displayName = "Alice"): WireAccountInput {
  return {
    email: user.address,
    display_name: displayName,
    password: user.password,
    imap_host: info.host,
    imap_port: info.imap.tls,
    imap_security: "tls",
    smtp_host: info.host,
    smtp_port: user.smtp.starttls,
    smtp_security: "start_tls",
    login: user.login,
    self_aliases: [],
    pinned_cert_sha256: info.fingerprint,
  };
}

/**
 * Runs one command through the window's own handler on `home`'s data folder
 * and keychain (e2e_seed); answers the reply's JSON text. The window must not
 * be running on that folder.
 */
export async function seed(home: Home, command: string, args: unknown, timeoutMs = 60000): Promise<string> {
  if (!SEED) throw new Error("OSTRAKON_E2E_SEED is not set: e2e_seed was not built");
  const child = spawn(SEED, [command], { env: { ...process.env, ...home.env }, stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stdout!.setEncoding("utf8").on("data", (c: string) => (out += c));
  child.stderr!.setEncoding("utf8").on("data", (c: string) => (err += c));
  child.stdin!.end(JSON.stringify(args));
  const code = await exitOf(child, `e2e_seed ${command}`, timeoutMs);
  if (code !== 0) throw new Error(`e2e_seed ${command} failed (${code}): ${err.trim()}`);
  return out.trim();
}

/** Adds the account through add_account; answers its id. */
export async function seedAccount(home: Home, input: WireAccountInput): Promise<string> {
  return JSON.parse(await seed(home, "add_account", { input })) as string;
}
