// Helpers of the mail-screen window tests: raw messages in legacy charsets
// and MIME parts, a recording URL handler in the test's XDG folders, the
// interface's own texts, and small probes of the list, cards and toasts.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { By, type WebDriver, type WebElement } from "selenium-webdriver";
import { clickSteady, text, waitFor, type Home, type PeerInfo, type Peers } from "./harness";

/** The interface's Russian text for `key` ("a.b.c"), with {{name}} filled in. */
export const ru = (key: string, vars: Record<string, string | number> = {}): string => text(key, vars);

/** The canary's own certificate, which e2e_peers names next to its address. */
export function canaryCert(info: PeerInfo): string {
  const cert = (info.canary as { cert?: string }).cert;
  if (!cert) throw new Error("e2e_peers does not name the canary's certificate");
  return cert;
}

// ---- legacy charsets: the byte for each character, from the decoder ----

function encoderFor(charset: string): Map<string, number> {
  const decoder = new TextDecoder(charset);
  const table = new Map<string, number>();
  for (let b = 0x80; b < 0x100; b++) table.set(decoder.decode(Uint8Array.of(b)), b);
  return table;
}

/** `text` in a single-byte charset (windows-1251, koi8-r); throws on a character it lacks. */
export function encode(text: string, charset: string): Buffer {
  const table = encoderFor(charset);
  const out: number[] = [];
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    if (code < 0x80) out.push(code);
    else {
      const b = table.get(ch);
      if (b === undefined) throw new Error(`${charset} has no ${ch}`);
      out.push(b);
    }
  }
  return Buffer.from(out);
}

export interface Part {
  type: string;
  /** Body bytes or text (text goes out as UTF-8 unless `raw`). */
  body: string | Buffer;
  filename?: string;
  /** Makes the part an inline one the HTML names as cid:<contentId>. */
  contentId?: string;
}

export interface Mail {
  subject: string;
  /** An already encoded subject (an encoded word in another charset). */
  rawSubject?: string;
  from: string;
  to?: string;
  messageId?: string;
  inReplyTo?: string;
  date?: Date;
  /** One part: its type and body; more: multipart/mixed, or `related`. */
  parts: Part[];
  related?: boolean;
}

function encodedWord(s: string): string {
  return /^[\x20-\x7e]*$/.test(s) ? s : `=?UTF-8?B?${Buffer.from(s, "utf8").toString("base64")}?=`;
}

/** "Name <address>" with a name outside ASCII as an encoded word. */
function encodedMailbox(s: string): string {
  const m = /^(.*\S)\s*(<[^<>]*>)$/.exec(s);
  return m ? `${encodedWord(m[1]!)} ${m[2]}` : s;
}

function partBytes(p: Part): Buffer {
  const body = typeof p.body === "string" ? Buffer.from(p.body, "utf8") : p.body;
  const lines = body.toString("base64").match(/.{1,76}/g) ?? [];
  const head = [`Content-Type: ${p.type}${p.filename ? `; name="${p.filename}"` : ""}`, "Content-Transfer-Encoding: base64"];
  if (p.contentId) head.push(`Content-ID: <${p.contentId}>`, `Content-Disposition: inline${p.filename ? `; filename="${p.filename}"` : ""}`);
  else if (p.filename) head.push(`Content-Disposition: attachment; filename="${p.filename}"`);
  return Buffer.from(`${head.join("\r\n")}\r\n\r\n${lines.join("\r\n")}\r\n`, "latin1");
}

/** An RFC 5322 message of `m`'s parts, every body in base64. */
export function mail(m: Mail): Buffer {
  const date = (m.date ?? new Date()).toUTCString().replace("GMT", "+0000");
  const head = [
    `From: ${encodedMailbox(m.from)}`,
    `To: ${encodedMailbox(m.to ?? "Alice <alice@example.org>")}`,
    `Subject: ${m.rawSubject ?? encodedWord(m.subject)}`,
    `Date: ${date}`,
    `Message-ID: ${m.messageId ?? `<${Date.now()}.${Math.random().toString(36).slice(2)}@e2e.example>`}`,
    ...(m.inReplyTo ? [`In-Reply-To: ${m.inReplyTo}`, `References: ${m.inReplyTo}`] : []),
    "MIME-Version: 1.0",
  ];
  if (m.parts.length === 1) {
    return Buffer.concat([Buffer.from(head.join("\r\n") + "\r\n", "latin1"), partBytes(m.parts[0]!)]);
  }
  const boundary = `=-e2e-${Math.random().toString(36).slice(2)}`;
  const chunks: Buffer[] = [Buffer.from(`${head.join("\r\n")}\r\nContent-Type: multipart/${m.related ? "related" : "mixed"}; boundary="${boundary}"\r\n\r\n`, "latin1")];
  for (const p of m.parts) chunks.push(Buffer.from(`--${boundary}\r\n`, "latin1"), partBytes(p));
  chunks.push(Buffer.from(`--${boundary}--\r\n`, "latin1"));
  return Buffer.concat(chunks);
}

/** A small opaque RGB PNG of `size` × `size` pixels, so an image has real pixels to decode. */
export function png(size: number): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf: Buffer) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff]! ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const rows = Buffer.alloc(size * (1 + size * 3));
  for (let y = 0; y < size; y++) {
    const at = y * (1 + size * 3);
    for (let x = 0; x < size; x++) rows.set([200, 40 + 4 * y, 60 + 4 * x], at + 1 + x * 3);
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

/** Writes `files` (name → bytes) into a fresh corpus folder under `home`, for --seed or seedDir. */
export function corpus(home: Home, name: string, files: Record<string, Buffer>): string {
  const dir = join(home.root, "corpus", name);
  mkdirSync(dir, { recursive: true });
  for (const [file, bytes] of Object.entries(files)) writeFileSync(join(dir, file), bytes);
  return dir;
}

// ---- a URL handler that only records what it was given ----

export interface Recorder {
  /** The URLs handed to the handler so far, in order. */
  urls(): string[];
}

/**
 * Installs, in `home`'s XDG folders, a desktop entry that appends each URL it
 * is started with to a file, and makes it the default for `schemes`.
 */
export function installRecorder(home: Home, schemes: string[]): Recorder {
  const apps = join(home.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  const log = join(home.root, "opened-urls.txt");
  const script = join(home.root, "record-url.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const mimes = schemes.map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    join(apps, "e2e-recorder.desktop"),
    ["[Desktop Entry]", "Type=Application", "Name=URL recorder", `Exec=${script} %u`, "NoDisplay=true", `MimeType=${mimes.join(";")};`, ""].join("\n"),
  );
  writeFileSync(
    join(home.env.XDG_CONFIG_HOME, "mimeapps.list"),
    ["[Default Applications]", ...mimes.map((m) => `${m}=e2e-recorder.desktop`), ""].join("\n"),
  );
  return {
    urls: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter((l) => l !== "") : []),
  };
}

// ---- the window ----

/** The list row whose text holds `text`. */
export async function row(driver: WebDriver, text: string, timeoutMs = 60000): Promise<WebElement> {
  return waitFor(
    `a list row with "${text}"`,
    async () => {
      for (const r of await driver.findElements(By.css(".conv-row"))) if ((await r.getText()).includes(text)) return r;
      return null;
    },
    timeoutMs,
  );
}

export const rowShown = async (driver: WebDriver, text: string): Promise<boolean> =>
  driver.executeScript<boolean>("return [...document.querySelectorAll('.conv-row')].some(r => r.textContent.includes(arguments[0]))", text);

/** Opens the conversation whose row holds `text`; answers its one expanded card. */
export async function openConversation(driver: WebDriver, text: string): Promise<WebElement> {
  const chosen = async () => {
    const rows = await driver.findElements(By.css(".conv-row-selected"));
    return rows.length > 0 ? rows[0]!.getText() : null;
  };
  const before = await chosen();
  await clickSteady(driver, await row(driver, text), `the row of "${text}"`);
  return waitFor(
    `the open card of "${text}"`,
    async () => {
      // Mail filed meanwhile moved the rows under the pointer and another
      // one was chosen: choose this one, as a person would.
      const now = await chosen();
      if (now !== null && now !== before && !now.includes(text)) {
        await clickSteady(driver, await row(driver, text), `the row of "${text}"`);
        return null;
      }
      const cards = await driver.findElements(By.css(".conversation-column .message-card"));
      for (const c of cards) {
        if ((await c.findElements(By.css(".message-body"))).length > 0 && (await c.getText()).includes(text)) return c;
      }
      return null;
    },
    60000,
  );
}

/** The card's message frame once its document is in place. */
export async function frameOf(card: WebElement): Promise<WebElement> {
  return waitFor("the card's message frame", async () => (await card.findElements(By.css("iframe.message-frame")))[0] ?? null, 30000);
}

/** Runs `script` inside `frame`'s document and comes back to the page. */
export async function inFrame<T>(driver: WebDriver, frame: WebElement, script: string): Promise<T> {
  await driver.switchTo().frame(frame);
  try {
    return await driver.executeScript<T>(script);
  } finally {
    await driver.switchTo().defaultContent();
  }
}

/** Texts of the toasts shown now. */
export const toasts = (driver: WebDriver) =>
  driver.executeScript<string[]>("return [...document.querySelectorAll('.toast .toast-text')].map(t => t.textContent)");

/** Waits for a toast holding `text`; answers the toast. */
export async function toast(driver: WebDriver, text: string, timeoutMs = 20000): Promise<WebElement> {
  return waitFor(
    `a toast "${text}"`,
    async () => {
      for (const t of await driver.findElements(By.css(".toast"))) if ((await t.getText()).includes(text)) return t;
      return null;
    },
    timeoutMs,
  );
}

/** The button of `scope` whose label (text, aria-label or title) is `label`. */
export async function button(scope: WebDriver | WebElement, label: string, timeoutMs = 20000): Promise<WebElement> {
  return waitFor(
    `a button "${label}"`,
    async () => {
      for (const b of await scope.findElements(By.css("button"))) {
        const names = [await b.getText(), await b.getAttribute("aria-label"), await b.getAttribute("title")];
        if (names.some((n) => n?.trim() === label) && (await b.isDisplayed())) return b;
      }
      return null;
    },
    timeoutMs,
  );
}

/** Presses the account's Sync now: a pass that also replays what waits in the queue. */
export async function syncNow(driver: WebDriver): Promise<void> {
  await driver.findElement(By.css(".rail-account .rail-sync")).click();
}

/** Presses Sync now and waits for that pass to end. */
export async function syncPass(driver: WebDriver): Promise<void> {
  await waitFor("no pass running", async () => (await driver.findElements(By.css(".rail-account .rail-sync-busy"))).length === 0, 60000);
  await syncNow(driver);
  await waitFor("the pass ended", async () => (await driver.findElements(By.css(".rail-account .rail-sync-busy"))).length === 0, 60000);
}

/**
 * Waits for `probe` as waitFor does, pressing Sync now every few seconds:
 * what the queue holds goes out on a pass, and a send only once its delay
 * is over.
 */
export async function syncedWait<T>(driver: WebDriver, what: string, probe: () => Promise<T>, timeoutMs = 60000): Promise<NonNullable<T>> {
  let last = 0;
  return waitFor(
    what,
    async () => {
      if (Date.now() - last > 6000) {
        last = Date.now();
        await syncNow(driver).catch(() => undefined);
      }
      return probe();
    },
    timeoutMs,
  );
}

// ---- the server's side ----

/** UIDs of `mailbox` messages whose `header` holds `value` (doveadm search). */
export async function uidsWith(peers: Peers, mailbox: string, header: string, value: string, login = peers.info.users[0]!.login): Promise<string[]> {
  const { out } = await peers.request<{ out: string }>({ op: "doveadm", args: ["search", "-u", login, "mailbox", mailbox, "header", header, value] });
  return out.split("\n").filter((l) => l.trim() !== "");
}

/** UIDs of `mailbox` messages whose Message-ID is `id`. */
export const uidsOf = (peers: Peers, mailbox: string, id: string, login?: string): Promise<string[]> => uidsWith(peers, mailbox, "Message-ID", id, login);

/**
 * The text of a received message with each part's transfer encoding undone:
 * a reply that quotes Cyrillic goes out in base64 or quoted-printable, and a
 * marker typed into it is only found once decoded.
 */
export function decodedText(raw: string): string {
  return raw
    .split(/\r?\n--[^\r\n]*/)
    .map((part) => {
      const split = part.search(/\r?\n\r?\n/);
      if (split < 0) return part;
      const head = part.slice(0, split);
      const body = part.slice(split).replace(/^\r?\n\r?\n/, "");
      const encoding = /content-transfer-encoding:\s*([\w-]+)/i.exec(head)?.[1]?.toLowerCase();
      if (encoding === "base64") return head + "\n\n" + Buffer.from(body.replace(/\s+/g, ""), "base64").toString("utf8");
      if (encoding === "quoted-printable") {
        const bytes = body.replace(/=\r?\n/g, "").replace(/=([0-9A-Fa-f]{2})/g, (_, hex: string) => String.fromCharCode(parseInt(hex, 16)));
        return head + "\n\n" + Buffer.from(bytes, "latin1").toString("utf8");
      }
      return part;
    })
    .join("\n");
}
